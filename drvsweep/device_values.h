// Reading a device's registry strings the safe way: a zeroed buffer of one
// byte more than the 500 asked for, per read, cut at the length returned.  A
// failed read or a value that is no string counts as no value.
#pragma once

#include "device_installer.h"

#include <optional>
#include <string>

namespace drvsweep {

std::optional<std::string> ReadKeyString(HKEY key, const char* valueName);
std::optional<std::string> ReadServiceProperty(HDEVINFO set, SP_DEVINFO_DATA* device);
// The ImagePath of the service's key; nullopt when there is none.
std::optional<std::string> ReadServiceImagePath(const std::string& service);
// GetWindowsDirectoryA's answer; nullopt when there is none.
std::optional<std::string> WindowsDirectory();

} // namespace drvsweep
