// qv70 sim init DIR --system-root: a stand-in system root in DIR/root with the
// unit driver installed for each simulated unit, so that drivers load through
// the registry and a removal (DrvSweep) lasts across processes.
#pragma once

#include <string>

namespace qv70::cli {

// Lays the root out and prints its "export QV70_SYSTEM_ROOT=..." line; throws
// Fail() with the reason when it cannot.  The driver module
// is QV70_UNIT_DRIVER when set, else QV70_USB beside this program.
void MakeSimSystemRoot(const std::string& folder, unsigned units);

} // namespace qv70::cli
