// DrvSweep's export, run by the system's rundll32 host in the host's thread.
#include "option_source.h"
#include "sweep_options.h"
#include "sweep_run.h"

#include "win32_types.h"

using HWND = struct HWND__*;
using HINSTANCE = struct HINSTANCE__*;

// The host's entry signature.  The options come from DrvSweep.prm or the
// process command line, never from these arguments; the result is the run's
// SweepResult (the real host drops it, the stand-in host exits with it).
extern "C" __attribute__((visibility("default"))) int WINAPI RemoveAllDriverInstances(HWND /*window*/,
                                                                                      HINSTANCE /*module*/,
                                                                                      LPSTR /*commandLine*/,
                                                                                      int /*show*/) {
    return drvsweep::RunSweep(drvsweep::ParseOptionText(drvsweep::ReadOptionText()));
}
