#include "unit_interface_notifications.h"

#include "device_change.h"

#include <cstring>

namespace qv70 {

namespace {

GUID ToPlatformGuid(const Guid& guid) {
    GUID platform{};
    platform.Data1 = guid.data1;
    platform.Data2 = guid.data2;
    platform.Data3 = guid.data3;
    std::memcpy(platform.Data4, guid.data4.data(), sizeof platform.Data4);
    return platform;
}

Guid FromPlatformGuid(const GUID& platform) {
    Guid guid;
    guid.data1 = platform.Data1;
    guid.data2 = platform.Data2;
    guid.data3 = platform.Data3;
    std::memcpy(guid.data4.data(), platform.Data4, guid.data4.size());
    return guid;
}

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
        change.interfaceClass = FromPlatformGuid(broadcast.dbcc_classguid);
        change.devicePath = broadcast.dbcc_name;
        DeviceNotifications().Post(change);
    };
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = ToPlatformGuid(kQv70InterfaceClass);
    m_handle = RegisterDeviceNotificationA(&m_recipient, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

UnitInterfaceNotifications::~UnitInterfaceNotifications() {
    if (m_handle)
        UnregisterDeviceNotification(m_handle);
}

} // namespace qv70
