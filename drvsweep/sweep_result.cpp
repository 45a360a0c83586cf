/*
 * Holds in one static table each result code with a short name and a sentence on its meaning, in
 * code order; the returned span refers to storage that lives for the whole program.
 */
#include "sweep_result.h"

#include <array>

namespace drvsweep {

std::span<const SweepResultInfo> AllSweepResults() {
    static constexpr std::array<SweepResultInfo, 5> kResults{{
        {kSweepDone, "done", "done"},
        {kSweepOptionsRefused, "options", "the options could not be read, or name no usable compat id"},
        {kSweepNoDeviceList, "device list", "the list of USB devices could not be obtained"},
        {kSweepDeviceFailed, "device",
         "enumerating the devices, opening a driver key or removing a device failed; nothing was deleted"},
        {kSweepDeleteFailed, "delete", "deleting a driver file, INF file or service failed or was refused"},
    }};
    return kResults;
}

} // namespace drvsweep
