// The walk over the USB class list: matching devices are removed and, for a
// third-party driver, their service, driver file and INF collected; then what
// the instances that stay still use.  User mode, the caller's thread.
#pragma once

#include "installed_items.h"
#include "sweep_options.h"

#include <optional>
#include <string>

namespace drvsweep {

struct SweepWalk {
    bool errorRecorded = false; // enumeration, a driver key or a removal failed
    InstalledItems collected;   // from devices that were removed
};

// nullopt when the class list cannot be had.  A device whose removal fails
// records an error and contributes nothing.
std::optional<SweepWalk> RemoveMatchingDevices(const SweepOptions& options,
                                               const std::string& windowsDirectory);

// The services, driver files and INFs of every instance still in the class
// list; nullopt when the list cannot be had.
std::optional<ItemsInUse> ItemsOfRemainingInstances(const std::string& windowsDirectory);

} // namespace drvsweep
