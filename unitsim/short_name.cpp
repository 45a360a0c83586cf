/*
 * Converts a NAME[.EXT] string into the 11-byte, space-padded directory form, and reads the
 * extension back out. ParseShortName splits the string at the first dot. CopyPart then checks each
 * part's length and bytes with AllowedByte, upper-casing letters as it copies them into the array.
 */
#include "short_name.h"

#include <cstring>

namespace qv70::unitsim {

namespace {

// The dot is forbidden inside a part, and that is what rejects a second dot: for "A.B.C" the
// extension "B.C" fits in 3 bytes but fails at its '.'.
constexpr std::string_view kForbidden = "\"*+,/:;<=>?[\\]|. ";

bool AllowedByte(uint8_t c) {
    if (c >= 0x80)
        return true;
    if (c < 0x20 || c == 0x7F)
        return false;
    return kForbidden.find(char(c)) == std::string_view::npos;
}

bool CopyPart(std::string_view part, size_t maxLen, uint8_t* out) {
    if (part.size() > maxLen)
        return false;
    for (size_t i = 0; i < part.size(); ++i) {
        const auto c = uint8_t(part[i]);
        if (!AllowedByte(c))
            return false;
        out[i] = (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c;
    }
    return true;
}

} // namespace

std::optional<ShortName> ParseShortName(std::string_view name) {
    const size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty() || (dot != std::string_view::npos && ext.empty()))
        return std::nullopt;
    ShortName out;
    out.fill(' ');
    if (!CopyPart(base, 8, out.data()) || !CopyPart(ext, 3, out.data() + 8))
        return std::nullopt;
    // In FAT, a first byte of 0xE5 marks a deleted entry, so a name that really starts with 0xE5
    // is stored as 0x05.
    if (out[0] == 0xE5)
        out[0] = 0x05;
    return out;
}

std::string_view ShortNameExtension(const ShortName& name) {
    // The view points into `name`, so it stays valid only while that array lives.
    std::string_view ext(reinterpret_cast<const char*>(name.data()) + 8, 3);
    while (!ext.empty() && ext.back() == ' ')
        ext.remove_suffix(1);
    return ext;
}

} // namespace qv70::unitsim
