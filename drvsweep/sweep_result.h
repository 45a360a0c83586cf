// The result codes of RemoveAllDriverInstances, as one table.
#pragma once

#include <span>

namespace drvsweep {

enum SweepResult : int {
    kSweepDone = 0,
    kSweepOptionsRefused = 1, // options unreadable, or no compat id a run may use
    kSweepNoDeviceList = 2,   // the USB class list could not be obtained
    kSweepDeviceFailed = 3,   // enumeration, a driver key, or a removal failed: nothing deleted
    kSweepDeleteFailed = 4,   // a driver file, INF or service could not be deleted, or was refused
};

struct SweepResultInfo {
    SweepResult code;
    const char* name;
    const char* meaning;
};

std::span<const SweepResultInfo> AllSweepResults();

} // namespace drvsweep
