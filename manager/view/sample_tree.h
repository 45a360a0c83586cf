// SampleTree: the audition tree as plain data. Each item has a text (the
// root item's text is the root folder's path), a pair of icon indexes into the
// icon provider's list (normal, selected), a has-children mark and its
// children in the order they were inserted. The Qt layer shows it in a tree
// widget and follows every change through the observer.
#pragma once

#include "document_texts.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv70 {

// The text of the one item the tree holds when no folder is known.
inline constexpr std::string_view kNoDisk = doc_text::kNoDisk;

// Indexes into the icon provider's list; -1: no icon (or not fetched yet).
struct IconPair {
    int normal = -1;
    int selected = -1;
    bool Fetched() const { return normal >= 0 || selected >= 0; }
    bool operator==(const IconPair&) const = default;
};

struct SampleItem {
    std::string text;
    IconPair icons;
    bool hasChildren = false;
    int parent = -1; // -1: a top-level item
    std::vector<int> children;
};

// How the tree is drawn and used: a folder tree (buttons, lines, the item
// under the mouse tracked, dragging allowed) or the single "(No Disk)" item.
enum class SampleTreeLook { Folders, NoDisk };

class SampleTree {
public:
    enum class Change { Cleared, Inserted, Look };
    // `item` is the inserted item's id (Inserted), else -1.
    using Observer = std::function<void(Change change, int item)>;

    static constexpr int kNoItem = -1;

    void Clear();
    // The new item's id; `parent` kNoItem for a top-level item.
    int Insert(int parent, std::string text, IconPair icons, bool hasChildren);
    void SetLook(SampleTreeLook look);

    SampleTreeLook Look() const { return m_look; }
    bool DragAllowed() const { return m_look == SampleTreeLook::Folders; }
    std::size_t Size() const { return m_items.size(); }
    bool Contains(int item) const { return item >= 0 && std::size_t(item) < m_items.size(); }
    // Unknown ids are a programming error: std::out_of_range.
    const SampleItem& Item(int item) const { return m_items.at(std::size_t(item)); }
    const std::vector<int>& TopLevel() const { return m_topLevel; }
    // The file the item stands for: the texts of its ancestors and its own,
    // root first, joined with "/"; trailing "/" removed except from "/".
    std::string ItemPath(int item) const;

    // One observer (the widget showing the tree); an empty function detaches.
    void SetObserver(Observer observer) { m_observer = std::move(observer); }

private:
    void Tell(Change change, int item) const;

    std::vector<SampleItem> m_items;
    std::vector<int> m_topLevel;
    SampleTreeLook m_look = SampleTreeLook::NoDisk;
    Observer m_observer;
};

} // namespace qv70
