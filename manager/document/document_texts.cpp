/*
 * Format fills only the first "%s": "Save file '%s'?" with "A.WAV" gives "Save file 'A.WAV'?", and
 * text without "%s" comes back unchanged.
 */
#include "document_texts.h"

#include <string>

namespace qv70::doc_text {

std::string Format(std::string_view message, std::string_view value) {
    const size_t at = message.find("%s");
    if (at == std::string_view::npos)
        return std::string(message);
    std::string text(message.substr(0, at));
    text += value;
    text += message.substr(at + 2);
    return text;
}

} // namespace qv70::doc_text
