/*
 * Tracks a unit's slots: Commit fixes a known state, Unsettle records a failed step's target,
 * Allowed then offers old, new and, after an erase, empty states, and Settle pins each slot to
 * what a check found.
 */
#include "soak_model.h"

#include <algorithm>

namespace qv70::soak {

void UnitModel::Commit(const UnitState& next) {
    m_state = next;
    m_unsettled = false;
    m_mayBeEmpty = false;
}

void UnitModel::Unsettle(const UnitState& next, bool erasedFirst) {
    // A check follows every step, so one failed step at most is unsettled.
    m_pending = next;
    m_unsettled = true;
    m_mayBeEmpty = erasedFirst;
}

std::vector<SlotState> UnitModel::Allowed(int slot) const {
    std::vector<SlotState> allowed{m_state[slot]};
    // A pending state equal to the settled one is not listed twice.
    if (m_unsettled && m_pending[slot] != m_state[slot])
        allowed.push_back(m_pending[slot]);
    if (m_unsettled && m_mayBeEmpty &&
        std::find(allowed.begin(), allowed.end(), SlotState{}) == allowed.end())
        allowed.push_back(SlotState{});
    return allowed;
}

void UnitModel::Settle(int slot, const SlotState& found) {
    m_state[slot] = found;
    m_pending[slot] = found;
}

} // namespace qv70::soak
