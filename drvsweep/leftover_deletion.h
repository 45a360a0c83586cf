// Step two of a sweep: deleting what the removed devices left behind, in the
// order driver files, INF files (with their identical copies and PNF files),
// services, stopping after the first step that fails.  An item an instance
// that stays still uses is kept, and that is no failure.  User mode.
#pragma once

#include "installed_items.h"

#include <string>

namespace drvsweep {

// True when every collected item is gone (or kept because it is in use).
bool DeleteLeftovers(const InstalledItems& items, const ItemsInUse& inUse,
                     const std::string& windowsDirectory);

} // namespace drvsweep
