/*
 * Combines items collected from several removals by set union, and tests whether a remaining
 * instance still uses a service by lowering the name first, since ItemsInUse keeps its service
 * names in lower case.
 */
#include "installed_items.h"

#include "installed_names.h"

#include <algorithm>
#include <cctype>

namespace drvsweep {

void InstalledItems::Merge(const InstalledItems& other) {
    serviceNames.insert(other.serviceNames.begin(), other.serviceNames.end());
    sysPaths.insert(other.sysPaths.begin(), other.sysPaths.end());
    infNames.insert(other.infNames.begin(), other.infNames.end());
    // A refusal on either side stays recorded after the merge.
    sysRefused = sysRefused || other.sysRefused;
    infRefused = infRefused || other.infRefused;
}

bool ItemsInUse::UsesService(const std::string& name) const {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return serviceNames.count(lower) > 0;
}

} // namespace drvsweep
