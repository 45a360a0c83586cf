// What an installation left behind, by kind, in the forms the deletion uses:
// service names as stored, driver files as "system32\drivers\NAME.sys" and
// INF names in lower case.  Sets in byte-wise order.
#pragma once

#include <set>
#include <string>

namespace drvsweep {

struct InstalledItems {
    std::set<std::string> serviceNames;
    std::set<std::string> sysPaths;
    std::set<std::string> infNames;
    // An image path or InfPath of a removed device was refused (outside the
    // driver folders): it is not deleted, and the run says so (result 4).
    bool sysRefused = false;
    bool infRefused = false;

    void Merge(const InstalledItems& other);
};

// Items still used by an instance that stays; service names compared without
// regard to case.
struct ItemsInUse {
    std::set<std::string> serviceNames; // lower case
    std::set<std::string> sysPaths;
    std::set<std::string> infNames;

    bool UsesService(const std::string& name) const;
};

} // namespace drvsweep
