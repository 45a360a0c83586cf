/*
 * Items live in one vector whose position is the item's id, and each item also lists its
 * children's ids; top-level ids are kept apart. Every change is passed to the observer only after
 * it has been made, so a widget reading the tree in its callback sees it already updated.
 */
#include "sample_tree.h"

namespace qv70 {

void SampleTree::Clear() {
    m_items.clear();
    m_topLevel.clear();
    Tell(Change::Cleared, kNoItem);
}

int SampleTree::Insert(int parent, std::string text, IconPair icons, bool hasChildren) {
    const int id = int(m_items.size());
    if (parent != kNoItem)
        m_items.at(std::size_t(parent)).children.push_back(id);
    else
        m_topLevel.push_back(id);
    m_items.push_back({std::move(text), icons, hasChildren, parent, {}});
    Tell(Change::Inserted, id);
    return id;
}

void SampleTree::SetLook(SampleTreeLook look) {
    m_look = look;
    Tell(Change::Look, kNoItem);
}

std::string SampleTree::ItemPath(int item) const {
    std::vector<int> chain;
    for (int at = item; at != kNoItem; at = Item(at).parent)
        chain.push_back(at);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += Item(*it).text;
    }
    // A separator is added only when the text so far does not already end in "/". So a root of "/"
    // and a child "a" give "/a", and a root "/music/" alone is trimmed to "/music", while "/"
    // itself stays.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

void SampleTree::Tell(Change change, int item) const {
    if (m_observer)
        m_observer(change, item);
}

} // namespace qv70
