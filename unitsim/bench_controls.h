// What a bench test can stage on a simulated unit: keys and inputs operated,
// and faults of its firmware and outputs. Kept apart from the unit so that a
// setup file can carry it (the `unit` line's words keys=, inputs=,
// fail-request=, corrupt-read=, stall-read=, dead-outputs=).
#pragma once

#include <cstdint>
#include <optional>

namespace qv70::unitsim {

struct BenchControls {
    // Bits of the operating status's key byte and of the input status that
    // read opposite their rest position (a key pressed, a switch moved).
    uint8_t keysOperated = 0;
    uint16_t inputsOperated = 0;
    // This vendor request stalls (only with this wValue when one is given,
    // e.g. a command word of request 0xF0), `failTimes` times or, at -1, always.
    std::optional<uint8_t> failRequest;
    std::optional<uint16_t> failValue;
    int failTimes = -1;
    // Every file read sends the byte at this offset inverted.
    std::optional<uint32_t> corruptReadAt;
    // File reads stall the bulk IN pipe once this many bytes are sent: the
    // transfer that would go past them stalls.
    std::optional<uint32_t> stallReadAfter;
    // The LED, busy and front-LED commands are acknowledged and change nothing.
    bool deadOutputs = false;
};

} // namespace qv70::unitsim
