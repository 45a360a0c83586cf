/*
 * Marks a search as pending on an arrival or removal of the unit's interface, and runs that search
 * once from the idle pass.
 */
#include "unit_device_change.h"

#include "long_operation.h"

namespace qv70 {

bool UnitDeviceChange::OnDeviceChange(const DeviceChange& change) {
    const bool unitChange =
        change.type == DeviceType::DeviceInterface && change.interfaceClass == kQv70InterfaceClass &&
        (change.event == DeviceEvent::Arrival || change.event == DeviceEvent::RemoveComplete);
    if (unitChange)
        m_pending = true;
    return unitChange;
}

void UnitDeviceChange::OnIdle() {
    if (!m_pending || m_searching || LongOperation::Running())
        return;
    // m_pending is cleared before the search, so a change heard during the search asks for one
    // more.
    m_pending = false;
    m_searching = true;
    if (m_searchUnits)
        m_searchUnits();
    m_searching = false;
}

} // namespace qv70
