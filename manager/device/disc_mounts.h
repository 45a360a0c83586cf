// The mounted data discs (iso9660, udf) as the mount table lists them.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace qv70 {

// The system's mount table.
inline constexpr const char kMountTable[] = "/proc/self/mounts";

// Mount points of the data discs in `table` (the mount table's text), in
// mount order, with the table's escaped blanks ("\040") undone.
std::vector<std::string> DiscMountPoints(std::istream& table);
// The same for the system's mount table.
std::vector<std::string> MountedDiscRoots();

} // namespace qv70
