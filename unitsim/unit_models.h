// The QV-70 series models as the unit reports them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv70::unitsim {

struct UnitModel {
    uint8_t code;          // high byte of the operating status
    std::string_view name; // the system's model text
    uint8_t idleOperating; // low byte of the operating status with nothing pressed
    uint16_t idleInputs;   // input status with switches at rest
};

// Switches and keys are active-low: a released key reads 1. At rest:
// - QV-70R: operation switch (input bits 3-5) on 2 (PLAY), interval switch
//   (bits 8-11) on 9 (no repeat).
// - QV-70A: MESSAGE and BGM switches on A (operating bits 7, 6 = 0), PLAY
//   mode (operating bit 4 = 0, input bit 3 = 0), MESSAGE routing (input bit
//   7 = 0, operating bit 5 = 1), interval on 12 (no repeat), jack (input bit
//   5, active-high) out, media detect (input bit 4) showing a card; the
//   firmware sets bit 4 when no card is in.
inline constexpr std::array<UnitModel, 6> kUnitModels{{
    {0, "QV-70S", 0xFF, 0xFFFF},
    {1, "M-70S", 0xFF, 0xFFFF},
    {2, "QV-70R", 0xFF, 0xF9D7},
    {3, "MC-70QV", 0xFF, 0xFFFF},
    {4, "QV-70A", 0x2F, 0xFC47},
    {5, "QV-70BU", 0xFF, 0xFFFF},
}};

std::optional<UnitModel> ModelByName(std::string_view name);
std::optional<UnitModel> ModelByCode(uint8_t code);

} // namespace qv70::unitsim
