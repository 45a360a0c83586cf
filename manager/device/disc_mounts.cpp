/*
 * Lists the mount points of mounted data discs: DiscMountPoints reads any mount-table text line by
 * line and keeps lines whose third field is a disc file system, and MountedDiscRoots feeds it the
 * system table.
 */
#include "disc_mounts.h"

#include <fstream>
#include <sstream>
#include <string_view>

namespace qv70 {

namespace {

// File systems of a data disc in the mount table.
constexpr std::string_view kDiscFileSystems[] = {"iso9660", "udf"};

bool IsDiscFileSystem(const std::string& type) {
    for (const std::string_view fs : kDiscFileSystems)
        if (type == fs)
            return true;
    return false;
}

} // namespace

std::vector<std::string> DiscMountPoints(std::istream& table) {
    std::vector<std::string> roots;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        // A line with fewer than three fields, or with another file system, is skipped.
        if (!(fields >> device >> mountPoint >> type) || !IsDiscFileSystem(type))
            continue;
        // Only the "\040" escape is undone, so "/media/My\040Disc" becomes "/media/My Disc".
        for (size_t at; (at = mountPoint.find("\\040")) != std::string::npos;)
            mountPoint.replace(at, 4, " ");
        roots.push_back(mountPoint);
    }
    return roots;
}

std::vector<std::string> MountedDiscRoots() {
    // A table that cannot be opened yields no lines, so the list comes back empty.
    std::ifstream table(kMountTable);
    return DiscMountPoints(table);
}

} // namespace qv70
