/*
 * Formats a card page for the editor: a hex dump of its data bytes, and each redundant-area field
 * as a fixed-width hex number.
 */
#include "page_dump.h"

#include <cstdio>

namespace qv70 {

namespace {
constexpr int kBytesPerLine = 16;
} // namespace

std::string PageDumpText(const CardPage& page, const char* lineEnd) {
    std::string text;
    for (int line = 0; line < int(kCardPageDataBytes); line += kBytesPerLine) {
        char piece[8];
        std::snprintf(piece, sizeof piece, "%03X :", line);
        text += piece;
        for (int i = 0; i < kBytesPerLine; ++i) {
            std::snprintf(piece, sizeof piece, " %02X", page[std::size_t(line + i)]);
            text += piece;
        }
        text += lineEnd;
    }
    return text;
}

std::string RedundantFieldText(const CardPage& page, const RedundantField& field) {
    unsigned long value = 0;
    // The highest byte is taken first so that the low byte ends lowest: bytes 0x34, 0x12 at
    // offsets 6 and 7 show as "1234".
    for (int i = field.length - 1; i >= 0; --i)
        value = value << 8 | page[kCardPageDataBytes + std::size_t(field.offset + i)];
    char text[16];
    std::snprintf(text, sizeof text, "%0*lX", field.length * 2, value);
    return text;
}

} // namespace qv70
