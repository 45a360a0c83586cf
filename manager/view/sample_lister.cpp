#include "sample_lister.h"

#include <filesystem>
#include <sys/stat.h>

namespace qv70 {

namespace fs = std::filesystem;

namespace {

void ReadIdentity(const std::string& path, SampleEntry& entry) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        entry.device = std::uint64_t(info.st_dev);
        entry.inode = std::uint64_t(info.st_ino);
    }
}

} // namespace

std::vector<SampleEntry> FileSystemLister::List(const std::string& folder) {
    std::vector<SampleEntry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    // An entry that vanishes or cannot be looked at is left out; a folder
    // pulled away in the middle ends the listing with what was read.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        SampleEntry entry;
        entry.name = it->path().filename().string();
        std::error_code kindError;
        entry.folder = it->is_directory(kindError);
        if (kindError)
            continue;
        entry.link = entry.folder && it->is_symlink(kindError);
        if (entry.folder && !entry.link)
            ReadIdentity(it->path().string(), entry);
        entries.push_back(std::move(entry));
    }
    return entries;
}

SampleEntry FileSystemLister::Identify(const std::string& folder) {
    SampleEntry entry;
    entry.name = folder;
    entry.folder = true;
    ReadIdentity(folder, entry);
    return entry;
}

} // namespace qv70
