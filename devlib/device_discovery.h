// Finding a unit: the path of the n-th present device interface of the unit
// class.  The device information set is built anew on every call, so units
// that come and go show at the next call; the index of a unit can change
// when another one is removed.
#pragma once

#include "win32_types.h"

#include <optional>
#include <string>

namespace qv70::devlib {

// The interface path of unit `deviceIndex` (0-based), or nullopt when there
// is no such present interface or a discovery call fails.
std::optional<std::string> FindUnitInterfacePath(DWORD deviceIndex);

} // namespace qv70::devlib
