/*
 * Runs one sweep in a fixed order, compat id check, device removal, then deletion of leftovers no
 * remaining instance uses, returning the code of the first stage that fails.
 */
#include "sweep_run.h"

#include "device_sweep.h"
#include "device_values.h"
#include "installed_names.h"
#include "leftover_deletion.h"
#include "sweep_result.h"

#include <algorithm>
#include <cctype>

namespace drvsweep {

bool IsUsableCompatId(const std::string& compatId) {
    std::string lower = compatId;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find("vid_") != std::string::npos;
}

int RunSweep(const SweepOptions& options) {
    if (!IsUsableCompatId(options.strCompatId))
        return kSweepOptionsRefused;
    // A missing Windows folder does not stop device removal; it only makes the deletion stage
    // fail.
    const std::string windows = WindowsDirectory().value_or("");
    const auto walk = RemoveMatchingDevices(options, windows);
    if (!walk)
        return kSweepNoDeviceList;
    if (walk->errorRecorded)
        return kSweepDeviceFailed;
    // Without a Windows folder no path can be built, so nothing is deleted.
    if (windows.empty())
        return kSweepDeleteFailed;
    const auto inUse = ItemsOfRemainingInstances(windows);
    if (!inUse || !DeleteLeftovers(walk->collected, *inUse, windows))
        return kSweepDeleteFailed;
    return kSweepDone;
}

} // namespace drvsweep
