// Device interfaces: a driver registers an interface class on its physical
// device object and switches it on; user mode finds the present interfaces
// of a class and opens them by their symbolic link name.
#pragma once

#include "nt_types.h"

#include <functional>
#include <string>
#include <vector>

struct DEVICE_OBJECT;

// symbolicLinkName receives "\??\<instance id with # for \>#{guid}" (free it with RtlFreeUnicodeString).
[[gnu::noinline]] NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* physicalDeviceObject,
                                                     const GUID* interfaceClassGuid,
                                                     PUNICODE_STRING referenceString,
                                                     PUNICODE_STRING symbolicLinkName);
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable);

// Enabled interfaces of a class, in the order their devices arrived (then by name).
std::vector<std::u16string> NtQueryPresentInterfaces(const GUID& interfaceClass);
// The physical device object behind an enabled interface, or null.
DEVICE_OBJECT* NtInterfaceDevice(const std::u16string& symbolicLinkName);

// The enabled interface whose link name starts path (followed by its end or a
// backslash); *matched receives the link's length. Null when none.
DEVICE_OBJECT* NtFindInterfaceForPath(const std::u16string& path, size_t* matched);

// Arrival (enable) and removal (disable) of interfaces, called in the thread that changes the state.
using NtInterfaceListener =
    std::function<void(const GUID& interfaceClass, bool arrival, const std::u16string& symbolicLinkName)>;
int NtSubscribeInterfaceChange(NtInterfaceListener listener);
void NtUnsubscribeInterfaceChange(int subscription);

// The device's stack has started (the PnP manager, once START completes): its enabled interfaces
// arrive now, and later ones as they are enabled. Until then an enabled interface is not present.
void NtDeviceInterfacesStarted(DEVICE_OBJECT* physicalDeviceObject);
// Disables every interface of a physical device object (the PnP manager, at removal).
void NtDisableDeviceInterfaces(DEVICE_OBJECT* physicalDeviceObject);
