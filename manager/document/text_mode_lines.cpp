#include "text_mode_lines.h"

#include "info_file_layout.h"

namespace qv70 {

TextModeLines::TextModeLines(std::string_view bytes) : m_rest(bytes.substr(0, bytes.find(kEndOfFileMark))) {}

std::optional<std::string_view> TextModeLines::Next() {
    if (m_rest.empty())
        return std::nullopt;
    const size_t lf = m_rest.find('\n');
    std::string_view line = m_rest.substr(0, lf);
    m_rest.remove_prefix(lf == std::string_view::npos ? m_rest.size() : lf + 1);
    // The CR of a CR LF pair, or a stray one before the end of the text.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace qv70
