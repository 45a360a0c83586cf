#include "file_drop_edit.h"

#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <utility>

namespace qv70 {

FileDropEdit::FileDropEdit(QWidget* parent, CanDrop canDrop, OnDrop onDrop)
    : QLineEdit(parent), m_canDrop(std::move(canDrop)), m_onDrop(std::move(onDrop)) {
    setAcceptDrops(true);
}

std::optional<std::vector<std::string>> FileDropEdit::LocalPaths(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty() || !urls.front().isLocalFile())
        return std::nullopt;
    std::vector<std::string> paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

std::optional<std::vector<std::string>> FileDropEdit::Takes(const QDropEvent& event) const {
    // Only a copy: a source offered a move would delete the user's file once
    // the drop is taken.
    if (!(event.possibleActions() & Qt::CopyAction))
        return std::nullopt;
    // Disabled here includes a window disabled under a modeless dialog or a
    // progress window: Qt picks a drop's target by position only.
    if (!isEnabled() || !isVisible() || (m_canDrop && !m_canDrop()))
        return std::nullopt;
    return LocalPaths(event.mimeData());
}

void FileDropEdit::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void FileDropEdit::dragMoveEvent(QDragMoveEvent* event) {
    if (Takes(*event)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void FileDropEdit::dropEvent(QDropEvent* event) {
    auto paths = Takes(*event);
    if (!paths) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<FileDropEdit>(this), paths = std::move(*paths)] {
            // The state may have changed while the drag finished.
            if (self && self->isEnabled() && self->m_onDrop)
                self->m_onDrop(paths);
        },
        Qt::QueuedConnection);
}

} // namespace qv70
