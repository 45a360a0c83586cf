// Arrivals and removals of the unit's device interface class, heard from the
// platform (RegisterDeviceNotification) and posted to DeviceNotifications()
// as the device-change broadcast carries them. For the life of the object.
#pragma once

#include "device_notification.h"

namespace qv70 {

class UnitInterfaceNotifications {
public:
    UnitInterfaceNotifications();
    ~UnitInterfaceNotifications();
    UnitInterfaceNotifications(const UnitInterfaceNotifications&) = delete;
    UnitInterfaceNotifications& operator=(const UnitInterfaceNotifications&) = delete;

    bool Registered() const { return m_handle != nullptr; }

private:
    DeviceChangeRecipient m_recipient;
    HDEVNOTIFY m_handle = nullptr;
};

} // namespace qv70
