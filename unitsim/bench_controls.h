// What a bench test can stage on a simulated unit: keys and inputs operated,
// and faults of its firmware and outputs. Kept apart from the unit so that a
// setup file can carry it (the `unit` line's words keys=, inputs=,
// fail-request=, corrupt-read=, stall-read=, short-read=, zero-read=,
// dead-outputs=, card-free=, and the bus faults unplug-after=,
// power-cut-after=, nak=, nak-at=).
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
    // File reads end early: the packet that would carry this byte goes out
    // cut before it (zero-length when the byte starts a packet), and the unit
    // takes the file as sent.
    std::optional<uint32_t> shortReadAt;
    // File reads send one stray zero-length packet at the first packet
    // boundary at or past this byte, then go on with the rest of the file.
    std::optional<uint32_t> zeroReadAt;
    // The LED, busy and front-LED commands are acknowledged and change nothing.
    bool deadOutputs = false;
    // The card behaves as if only this many bytes were free (whole clusters).
    std::optional<uint32_t> cardFree;

    // Faults of the unit's place on the bus, counted in data bytes moved on
    // its bulk pipes since it was plugged. The cable is pulled once that many
    // have moved; the unit comes back when it is plugged again.
    std::optional<uint32_t> unplugAfter;
    // The unit loses its power there: the card keeps what was programmed
    // before that byte, nothing after it, and the unit leaves the bus. It
    // starts afresh when it is plugged again.
    std::optional<uint32_t> powerCutAfter;
    // The bulk pipes NAK this many transactions in a row (one a frame), once
    // nakAt bytes have moved; then traffic goes on.
    std::optional<uint32_t> nakCount;
    uint32_t nakAt = 0;
};

} // namespace qv70::unitsim
