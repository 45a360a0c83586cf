// RegisterDeviceNotification for device interface classes.
//
// The platform sends WM_DEVICECHANGE to the recipient window, with the event
// in wParam and the broadcast in lParam. The stand-in has no windows: the
// recipient is the function the window procedure would run, called on the
// thread that plugged or unplugged the device (the recipient marshals to its
// own thread when it needs to).
#pragma once

#include "guiddef.h"
#include "win32_types.h"

#include <functional>

using HDEVNOTIFY = void*;

constexpr DWORD DBT_DEVICEARRIVAL = 0x8000;
constexpr DWORD DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;
constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;

// Variable length: dbcc_name runs on to its terminator.
struct DEV_BROADCAST_DEVICEINTERFACE_A {
    DWORD dbcc_size;
    DWORD dbcc_devicetype; // DBT_DEVTYP_DEVICEINTERFACE
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    char dbcc_name[1];
};

// What the recipient window would do with WM_DEVICECHANGE.
using DeviceChangeRecipient =
    std::function<void(DWORD event, const DEV_BROADCAST_DEVICEINTERFACE_A& broadcast)>;

// Registers *recipient (which must outlive the registration) for arrivals and
// removals of the interfaces of the filter's class. The filter must be a
// DEV_BROADCAST_DEVICEINTERFACE_A of type DBT_DEVTYP_DEVICEINTERFACE and flags
// DEVICE_NOTIFY_WINDOW_HANDLE; otherwise null with ERROR_INVALID_PARAMETER.
HDEVNOTIFY WINAPI RegisterDeviceNotificationA(DeviceChangeRecipient* recipient,
                                              const void* notificationFilter, DWORD flags);
// Ends a registration; when it returns, the recipient is no longer called.
BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY handle);
