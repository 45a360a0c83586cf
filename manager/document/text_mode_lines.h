// Reads the lines of a text file the way a text-mode stream does: CR LF and
// a lone LF end a line, and a 0x1A byte ends the text. Lines come back
// without their break; nothing is ever read past the end of the buffer.
#pragma once

#include <optional>
#include <string_view>

namespace qv70 {

class TextModeLines {
public:
    explicit TextModeLines(std::string_view bytes);

    // The next line, or nothing at the end of the text.
    std::optional<std::string_view> Next();
    // The next line, or the empty text at the end.
    std::string_view NextOrEmpty() { return Next().value_or(std::string_view{}); }

private:
    std::string_view m_rest;
};

} // namespace qv70
