// The text form of a GUID, "{9A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1DB}": interface
// link names carry it, and it reads back from configuration and user input.
#pragma once

#include "guiddef.h"

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// Upper-case hex digits, with braces.
inline std::string GuidToText(REFGUID guid) {
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(guid.Data1), unsigned(guid.Data2), unsigned(guid.Data3), guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                  guid.Data4[7]);
    return text;
}

namespace guid_text_detail {

inline constexpr std::size_t kTextLength = 38;
inline constexpr std::array<std::size_t, 4> kDashes{9, 14, 19, 24};
inline constexpr std::array<std::size_t, 8> kData4At{20, 22, 25, 27, 29, 31, 33, 35};

inline bool IsDashAt(std::size_t at) {
    for (std::size_t dash : kDashes)
        if (dash == at)
            return true;
    return false;
}

// Braces, dashes and hex digits exactly where the text form has them.
inline bool HasGuidShape(std::string_view text) {
    if (text.size() != kTextLength || text.front() != '{' || text.back() != '}')
        return false;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const bool shapeHolds =
            IsDashAt(i) ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
        if (!shapeHolds)
            return false;
    }
    return true;
}

// The value of `digits` hex digits at `at`; the shape is already checked.
inline std::uint32_t HexAt(std::string_view text, std::size_t at, std::size_t digits) {
    std::uint32_t value = 0;
    for (char c : text.substr(at, digits)) {
        const unsigned char digit = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
        value = value * 16 + (digit <= '9' ? digit - '0' : digit - 'a' + 10);
    }
    return value;
}

} // namespace guid_text_detail

// The GUID of a text in the form GuidToText writes, hex digits in either
// case; nothing for any other text.
inline std::optional<GUID> GuidFromText(std::string_view text) {
    using namespace guid_text_detail;
    if (!HasGuidShape(text))
        return std::nullopt;
    GUID guid{HexAt(text, 1, 8),
              static_cast<std::uint16_t>(HexAt(text, 10, 4)),
              static_cast<std::uint16_t>(HexAt(text, 15, 4)),
              {}};
    for (std::size_t i = 0; i < kData4At.size(); ++i)
        guid.Data4[i] = static_cast<std::uint8_t>(HexAt(text, kData4At[i], 2));
    return guid;
}
