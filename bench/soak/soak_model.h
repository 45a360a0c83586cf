// What each slot of a simulated unit should hold during a soak run.
//
// A step that succeeded leaves its new state. A step that failed (refused,
// faulted or killed) leaves each slot independently in its state before the
// step or in its state after it, never a third one: the slot's file is
// absent, or present under the expected name with exactly the expected bytes.
// A failed step that formats the card before writing (a restore) may also
// leave a slot empty: the files it had not yet written are simply not there.
// The next check settles which state each slot holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv70::soak {

constexpr int kWaveSlots = 4;

struct SlotFile {
    std::string name;
    std::string bytes;
    bool operator==(const SlotFile&) const = default;
};
using SlotState = std::optional<SlotFile>;
using UnitState = std::array<SlotState, kWaveSlots>;

class UnitModel {
public:
    const UnitState& Settled() const { return m_state; }
    // The step succeeded: `next` is what the unit holds.
    void Commit(const UnitState& next);
    // The step failed: each slot holds its old state or its state in `next`,
    // or nothing when the step erased the card first.
    void Unsettle(const UnitState& next, bool erasedFirst = false);
    // The states a slot may be found in (one, or more after a failed step).
    std::vector<SlotState> Allowed(int slot) const;
    // A slot was found to hold `found`, one of the allowed states.
    void Settle(int slot, const SlotState& found);
    // Free space the unit reported at the last check.
    void NoteFreeBytes(uint64_t bytes) { m_freeBytes = bytes; }
    uint64_t FreeBytes() const { return m_freeBytes; }

private:
    UnitState m_state;
    UnitState m_pending;
    bool m_unsettled = false;
    bool m_mayBeEmpty = false;
    uint64_t m_freeBytes = 0;
};

} // namespace qv70::soak
