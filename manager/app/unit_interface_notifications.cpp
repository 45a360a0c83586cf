/*
 * Registers for device-interface broadcasts filtered to the unit's interface class, and turns each
 * one into a DeviceChange posted to DeviceNotifications().
 */
#include "unit_interface_notifications.h"

#include "device_change.h"

namespace qv70 {

namespace {

// Only arrival and removal-complete are told apart; every other broadcast event becomes Other.
DeviceEvent EventOf(DWORD event) {
    switch (event) {
    case DBT_DEVICEARRIVAL:
        return DeviceEvent::Arrival;
    case DBT_DEVICEREMOVECOMPLETE:
        return DeviceEvent::RemoveComplete;
    default:
        return DeviceEvent::Other;
    }
}

} // namespace

UnitInterfaceNotifications::UnitInterfaceNotifications() {
    m_recipient = [](DWORD event, const DEV_BROADCAST_DEVICEINTERFACE_A& broadcast) {
        DeviceChange change;
        change.event = EventOf(event);
        change.type = DeviceType::DeviceInterface;
        change.interfaceClass = broadcast.dbcc_classguid;
        change.devicePath = broadcast.dbcc_name;
        DeviceNotifications().Post(change);
    };
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kQv70InterfaceClass;
    // A failed registration leaves the handle null; Registered reports that, and the destructor
    // skips the unregistering.
    m_handle = RegisterDeviceNotificationA(&m_recipient, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

UnitInterfaceNotifications::~UnitInterfaceNotifications() {
    if (m_handle)
        UnregisterDeviceNotification(m_handle);
}

} // namespace qv70
