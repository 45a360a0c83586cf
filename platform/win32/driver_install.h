// Installing a driver package into a system root, as the system's installer
// leaves it: the INF as the next free "oemN.inf" with its precompiled ".pnf",
// the driver file in System32\drivers, the service key, and per device
// instance an Enum key and a driver key (Class\{class}\NNNN) that names the
// INF.  Used to lay out a stand-in system (qv70 sim init --system-root) and by
// tests.  Runs on the host's file system directly, not through the confined
// file calls.
#pragma once

#include <string>

namespace qv70::win32 {

struct DriverPackage {
    std::string hardwareId;   // "USB\VID_1209&PID_0001"
    std::string classGuid;    // "{36FC9E60-C465-11CF-8056-444553540000}"
    std::string serviceName;  // "QV70_USB"; the driver file is <serviceName>.sys
    std::string driverModule; // host path of the driver module to install
    std::string infText;      // the package's INF
    std::string description;  // DriverDesc
};

// The device instances "<hardwareId>\0" .. "\<instances - 1>" (the units
// plugged at boot, in order).  Creates the root's folders as needed; false
// with *error when a file cannot be written or the store cannot be changed.
bool InstallDriverPackage(const std::string& root, const DriverPackage& package, unsigned instances,
                          std::string* error);

// The INF of this system's unit driver, for the package above.
std::string UnitDriverInfText(const std::string& hardwareId, const std::string& serviceName);

} // namespace qv70::win32
