// The icons of the audition tree: the provider looks them up (the system's
// file icons on Qt, a counting fake in tests); IconCache keeps, for one fill
// of the tree, one pair per file extension (upper-cased) and one pair shared
// by all folders, so that files of one kind cost one lookup.
#pragma once

#include "sample_tree.h"

#include <map>
#include <string>

namespace qv70 {

class SampleIconProvider {
public:
    virtual ~SampleIconProvider() = default;
    // The small icon and small open icon of the folder at `path`.
    virtual IconPair FolderIcons(const std::string& path) = 0;
    // The small icon and small selected icon of the file at `path`.
    virtual IconPair FileIcons(const std::string& path) = 0;
};

// No icons at all (the tree without the toolkit).
class NoSampleIcons final : public SampleIconProvider {
public:
    IconPair FolderIcons(const std::string&) override { return {}; }
    IconPair FileIcons(const std::string&) override { return {}; }
};

class IconCache {
public:
    explicit IconCache(SampleIconProvider& provider) : m_provider(provider) {}

    // The folders' pair, looked up from `path` the first time.
    IconPair Folder(const std::string& path);
    // The pair of the file's extension, looked up from `path` the first time
    // that extension (in any letter case) is seen.
    IconPair File(const std::string& path, const std::string& name);

    // The cache key of a file name: its extension, upper-cased ("" for none).
    static std::string ExtensionKey(const std::string& name);

private:
    SampleIconProvider& m_provider;
    std::map<std::string, IconPair> m_byExtension;
    IconPair m_folder;
    bool m_folderFetched = false;
};

} // namespace qv70
