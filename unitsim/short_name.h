// 8.3 file names as the unit stores them in its directory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv70::unitsim {

// The 11 bytes of a directory entry's name and extension, space-padded,
// upper case, with a leading 0xE5 stored as 0x05.
using ShortName = std::array<uint8_t, 11>;

// Parses NAME[.EXT] (1-8 bytes, then 0-3 bytes). Letters are upper-cased
// (names match without regard to case); bytes 0x80-0xFF pass unchanged, so
// double-byte names of the PC's code page survive. Returns nothing for
// anything a FAT short name cannot hold: empty parts, a second dot, spaces,
// control bytes or any of " * + , / : ; < = > ? [ \ ] |.
std::optional<ShortName> ParseShortName(std::string_view name);

// The extension part, trimmed ("CSV"), for slot rules.
std::string_view ShortNameExtension(const ShortName& name);

} // namespace qv70::unitsim
