/*
 * Fills a SampleTree depth first from a root folder. Fill resets the tree and the chain of folder
 * identities, then Enumerate lists each folder, sorts it and inserts its entries, going into only
 * the folders Enters allows. m_chain holds the folders on the current path: each is added before
 * its recursion and removed after. So a folder met twice in separate branches is entered both
 * times, but an ancestor is not. A pump that returns false unwinds every level at once.
 */
#include "sample_tree_fill.h"

#include <algorithm>
#include <cctype>

namespace qv70 {

namespace {

bool LessIgnoringCase(const std::string& a, const std::string& b) {
    const auto lower = [](unsigned char c) { return std::tolower(c); };
    // Each char goes through unsigned char before std::tolower, whose behaviour is undefined for
    // negative values other than EOF.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return lower(x) < lower(y); });
}

void SortByName(std::vector<SampleEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const SampleEntry& a, const SampleEntry& b) {
        if (LessIgnoringCase(a.name, b.name))
            return true;
        if (LessIgnoringCase(b.name, a.name))
            return false;
        // Names equal but for case keep a fixed order too.
        return a.name < b.name;
    });
}

} // namespace

std::string JoinSamplePath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

bool SampleTreeFill::Fill(const std::string& root) {
    m_tree.Clear();
    m_chain.clear();
    if (root == kNoDisk) {
        m_tree.SetLook(SampleTreeLook::NoDisk);
        m_tree.Insert(SampleTree::kNoItem, std::string(kNoDisk), {}, false);
        return true;
    }
    m_tree.SetLook(SampleTreeLook::Folders);
    const int rootItem = m_tree.Insert(SampleTree::kNoItem, root, m_icons.FolderIcons(root), true);
    const SampleEntry self = m_lister.Identify(root);
    // The root's own identity is in the chain, so a mount or folder leading back to the root is
    // shown but not entered.
    m_chain.insert({self.device, self.inode});
    IconCache cache(m_icons);
    return Enumerate(root, rootItem, cache);
}

bool SampleTreeFill::Enumerate(const std::string& folder, int parent, IconCache& cache) {
    std::vector<SampleEntry> entries = m_lister.List(folder);
    SortByName(entries);
    for (const SampleEntry& entry : entries) {
        // The pump is asked before every entry, files included, so a stop takes effect at the next
        // entry and leaves what was inserted so far.
        if (m_pump && !m_pump())
            return false;
        const std::string path = JoinSamplePath(folder, entry.name);
        if (!entry.folder) {
            m_tree.Insert(parent, entry.name, cache.File(path, entry.name), false);
            continue;
        }
        const bool enters = Enters(entry);
        const int item = m_tree.Insert(parent, entry.name, cache.Folder(path), enters);
        if (!enters)
            continue;
        const Identity identity{entry.device, entry.inode};
        m_chain.insert(identity);
        const bool goOn = Enumerate(path, item, cache);
        // The identity leaves the chain once its subtree is done, so a later sibling with the same
        // identity can still be entered.
        m_chain.erase(identity);
        if (!goOn)
            return false;
    }
    return true;
}

bool SampleTreeFill::Enters(const SampleEntry& entry) const {
    if (entry.link)
        return false;
    // A folder without an identity cannot be checked against the chain; it
    // is entered (the lister read no identity only when it could not stat it).
    if (entry.device == 0 && entry.inode == 0)
        return true;
    return m_chain.count({entry.device, entry.inode}) == 0;
}

} // namespace qv70
