/*
 * Caches icon pairs for the audition tree: one pair fetched once for all folders, and one pair per
 * upper-cased extension, so the provider is asked only on each first miss.
 */
#include "icon_cache.h"

#include <cctype>

namespace qv70 {

IconPair IconCache::Folder(const std::string& path) {
    if (!m_folderFetched) {
        m_folder = m_provider.FolderIcons(path);
        m_folderFetched = true;
    }
    return m_folder;
}

IconPair IconCache::File(const std::string& path, const std::string& name) {
    const std::string key = ExtensionKey(name);
    const auto it = m_byExtension.find(key);
    if (it != m_byExtension.end())
        return it->second;
    const IconPair icons = m_provider.FileIcons(path);
    m_byExtension.emplace(key, icons);
    return icons;
}

std::string IconCache::ExtensionKey(const std::string& name) {
    // The last dot decides: "a.b.wav" keys as "WAV", and "README" as "".
    const std::size_t dot = name.rfind('.');
    std::string key = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (char& c : key)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

} // namespace qv70
