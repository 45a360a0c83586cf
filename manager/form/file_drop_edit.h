// A one-line edit field that takes files dragged onto it from the desktop or
// a file manager (local files of a text/uri-list). It asks before it takes a
// drag and again when the drop lands: a field that is disabled, on a disabled
// window, or whose form takes no drops now refuses both. The drop is handed
// on after the drag has finished, so whatever it starts (questions, a
// transfer) runs outside the drag.
#pragma once

#include <QLineEdit>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace qv70 {

class FileDropEdit : public QLineEdit {
public:
    using CanDrop = std::function<bool()>;
    using OnDrop = std::function<void(const std::vector<std::string>& paths)>;

    FileDropEdit(QWidget* parent, CanDrop canDrop, OnDrop onDrop);

    // The local paths of a drag, in order; nothing unless its first entry is
    // a local file (a text, a web address or a non-local first entry).
    static std::optional<std::vector<std::string>> LocalPaths(const QMimeData* data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The paths when the drag can land here now; nothing otherwise.
    std::optional<std::vector<std::string>> Takes(const QDropEvent& event) const;

    CanDrop m_canDrop;
    OnDrop m_onDrop;
};

} // namespace qv70
