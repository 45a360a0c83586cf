// SampleTreeWidget: the audition tree on Qt. It shows the view's SampleTree
// (and follows each change, also while a fill runs), reports selection and
// double clicks to the view, and is the drag source of the tree's files: a
// drag carries the item's file as one local-file URL in its own letter case,
// offered for copying only, so a file manager cannot move the user's file
// out of the tree.
#pragma once

#include "qt_sample_icons.h"
#include "qv70man_view.h"

#include <QTreeWidget>

#include <vector>

class QMimeData;

namespace qv70 {

class FormWidget;

class SampleTreeWidget final : public QTreeWidget {
public:
    SampleTreeWidget(CQV70manV2View& view, const QtSampleIcons& icons, QWidget* parent = nullptr);
    ~SampleTreeWidget() override;

    // The item's id in the view's tree, or kNoItem.
    static int ItemId(const QTreeWidgetItem* item);
    QTreeWidgetItem* WidgetItem(int id) const;
    bool Dragging() const { return m_dragging; }

protected:
    void startDrag(Qt::DropActions supportedActions) override;

private:
    void Rebuild();
    void OnChange(SampleTree::Change change, int id);
    void AddItem(int id);
    void ApplyLook();

    CQV70manV2View& m_view;
    const QtSampleIcons& m_icons;
    std::vector<QTreeWidgetItem*> m_items; // by id
    bool m_dragging = false;
};

// What a drag of the file at `path` carries: one local-file URL
// (text/uri-list). The caller owns the result.
QMimeData* SampleDragData(const std::string& path);

// Puts the tree widget where the form's audition-tree control is; the form's
// placeholder is hidden. The form widget owns the tree widget.
SampleTreeWidget* AttachSampleTreeWidget(FormWidget& form, CQV70manV2View& view, const QtSampleIcons& icons);

} // namespace qv70
