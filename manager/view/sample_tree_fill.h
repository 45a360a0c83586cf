// The fill of the audition tree from a root folder: depth first, each
// folder's entries in name order ignoring letter case, folders marked as
// having children. Before each entry the pump lets waiting messages through
// and says whether to go on; a fill that is told to stop leaves the items
// made so far. Symbolic links to folders, and folders already being entered
// higher up, are shown but not entered, so a link loop ends.
#pragma once

#include "icon_cache.h"
#include "sample_lister.h"
#include "sample_tree.h"

#include <functional>
#include <set>
#include <string>
#include <utility>

namespace qv70 {

class SampleTreeFill {
public:
    // Lets waiting messages through; false stops the fill.
    using Pump = std::function<bool()>;

    SampleTreeFill(SampleTree& tree, SampleLister& lister, SampleIconProvider& icons, Pump pump)
        : m_tree(tree), m_lister(lister), m_icons(icons), m_pump(std::move(pump)) {}

    // Empties the tree and fills it for `root` (kNoDisk: the single "(No
    // Disk)" item). False when the pump stopped it.
    bool Fill(const std::string& root);

private:
    using Identity = std::pair<std::uint64_t, std::uint64_t>;

    bool Enumerate(const std::string& folder, int parent, IconCache& cache);
    bool Enters(const SampleEntry& entry) const;

    SampleTree& m_tree;
    SampleLister& m_lister;
    SampleIconProvider& m_icons;
    Pump m_pump;
    // The folders on the way from the root to the one being listed.
    std::set<Identity> m_chain;
};

// The child's path below `folder` ("/" joins, one only).
std::string JoinSamplePath(const std::string& folder, const std::string& name);

} // namespace qv70
