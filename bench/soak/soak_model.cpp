#include "soak_model.h"

namespace qv70::soak {

void UnitModel::Commit(const UnitState& next) {
    m_state = next;
    m_unsettled = false;
}

void UnitModel::Unsettle(const UnitState& next) {
    // A check follows every step, so one failed step at most is unsettled.
    m_pending = next;
    m_unsettled = true;
}

std::vector<SlotState> UnitModel::Allowed(int slot) const {
    std::vector<SlotState> allowed{m_state[slot]};
    if (m_unsettled && m_pending[slot] != m_state[slot])
        allowed.push_back(m_pending[slot]);
    return allowed;
}

void UnitModel::Settle(int slot, const SlotState& found) {
    m_state[slot] = found;
    m_pending[slot] = found;
}

} // namespace qv70::soak
