// What the audition tree's fill needs of the file system: the entries of one
// folder. FileSystemLister reads the real one; tests may list their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv70 {

struct SampleEntry {
    std::string name;
    bool folder = false;
    // A symbolic link to a folder: shown, never entered (it may lead back up).
    bool link = false;
    // The folder's identity, to notice a folder already being entered higher
    // up (a bind mount of an ancestor).
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

class SampleLister {
public:
    virtual ~SampleLister() = default;
    // The entries of `folder` without "." and "..", in no particular order;
    // a folder that cannot be read gives what could be read (maybe nothing).
    virtual std::vector<SampleEntry> List(const std::string& folder) = 0;
    // The identity of `folder` itself (its entry for the root of a fill).
    virtual SampleEntry Identify(const std::string& folder) = 0;
};

class FileSystemLister final : public SampleLister {
public:
    std::vector<SampleEntry> List(const std::string& folder) override;
    SampleEntry Identify(const std::string& folder) override;
};

} // namespace qv70
