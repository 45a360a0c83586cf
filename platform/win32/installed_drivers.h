// How the stand-in system finds a device's installed driver, as a real
// system's PnP manager does: the device's Enum key names its Service (and its
// Driver key), the service's key names the ImagePath, and the image path leads
// to a file inside the system root.
#pragma once

#include <string>

namespace qv70::win32 {

// Below HKEY_LOCAL_MACHINE.
constexpr char kEnumKey[] = "SYSTEM\\CurrentControlSet\\Enum";
constexpr char kClassKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class";

// The host path of the driver installed for a device instance
// ("USB\VID_1209&PID_0001\0"); "" when the instance has no Enum key, no
// Service or Driver value, its service no ImagePath, or the image is not a
// file inside the root.  Image paths take the system's forms:
// "System32\drivers\x.sys" (relative to the Windows folder),
// "\SystemRoot\...", "%SystemRoot%\...", "\??\C:\..." and "C:\...".
std::string InstalledDriverModule(const std::string& instanceId);

} // namespace qv70::win32
