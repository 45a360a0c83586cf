// The folder-level include graph of the product folders, and the rule that
// keeps it one-way. Includes are bare names found through include
// directories, so an include is resolved the way the build resolves it: the
// includer's own folder first, then the one product folder holding the name.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qv70::structure {

// One product folder and the folders below it that it may include from.
struct FolderRule {
    const char* folder;
    std::vector<const char*> mayInclude;
};

// A single header that may cross an edge the table otherwise forbids.
struct HeaderException {
    const char* fromFolder;
    const char* header; // path relative to the source root
};

struct IncludeViolation {
    std::string file; // relative to the source root
    int line;
    std::string message;
};

// Every include of every source and header under the rules' folders that the
// rules do not allow, including names that resolve to more than one folder.
// A folder that exists but has no rule is itself reported, so a new subsystem
// cannot slip in without a place in the table.
std::vector<IncludeViolation> CheckIncludes(const std::filesystem::path& sourceRoot,
                                            std::span<const char* const> productTops,
                                            std::span<const FolderRule> rules,
                                            std::span<const HeaderException> exceptions);

} // namespace qv70::structure
