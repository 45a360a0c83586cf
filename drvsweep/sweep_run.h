// One run of DrvSweep with its options already read: refuse a run that could
// match devices it was not meant for, remove the matching devices, then delete
// what they left behind.  Returns a SweepResult (sweep_result.h).
#pragma once

#include "sweep_options.h"

namespace drvsweep {

// A compat id a run may use: not empty, and naming a vendor ("vid_" in any
// letter case), so that it cannot match hubs, composite parents or storage.
bool IsUsableCompatId(const std::string& compatId);

int RunSweep(const SweepOptions& options);

} // namespace drvsweep
