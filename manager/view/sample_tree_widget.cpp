/*
 * Mirrors the view's SampleTree in a QTreeWidget. The constructor registers as the tree's only
 * observer and rebuilds from the items already there. After that, each Cleared, Inserted or Look
 * change is applied as it comes, and the destructor detaches the observer. m_items maps a tree id
 * to its widget item, and each widget item stores its id under Qt::UserRole, so selection and
 * double-click report the tree id back to the view. Dragging gives the item's path as a local file
 * URL with a copy action.
 */
#include "sample_tree_widget.h"

#include "form_widget.h"

#include <QDrag>
#include <QHeaderView>
#include <QMimeData>
#include <QUrl>

namespace qv70 {

namespace {

constexpr int kIdRole = Qt::UserRole;

} // namespace

SampleTreeWidget::SampleTreeWidget(CQV70manV2View& view, const QtSampleIcons& icons, QWidget* parent)
    : QTreeWidget(parent), m_view(view), m_icons(icons) {
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { m_view.SelectSampleItem(ItemId(current)); });
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { m_view.DoubleClickSampleItem(ItemId(item)); });
    m_view.GetSampleTree().SetObserver([this](SampleTree::Change change, int id) { OnChange(change, id); });
    Rebuild();
}

SampleTreeWidget::~SampleTreeWidget() {
    m_view.GetSampleTree().SetObserver({});
}

int SampleTreeWidget::ItemId(const QTreeWidgetItem* item) {
    // A null item, as when the current item goes away, reports kNoItem to the view.
    return item ? item->data(0, kIdRole).toInt() : SampleTree::kNoItem;
}

QTreeWidgetItem* SampleTreeWidget::WidgetItem(int id) const {
    // Negative ids, including -1 as a top-level item's parent, give null, so AddItem then places
    // the item at the top level.
    return id >= 0 && std::size_t(id) < m_items.size() ? m_items[std::size_t(id)] : nullptr;
}

void SampleTreeWidget::Rebuild() {
    // Rebuild clears the widget the same way a Cleared change does, then adds the items in id
    // order. Insert requires the parent to exist already, so a parent's id is always lower than
    // its children's and each parent is present when its child is added.
    OnChange(SampleTree::Change::Cleared, SampleTree::kNoItem);
    for (std::size_t id = 0; id < m_view.GetSampleTree().Size(); ++id)
        AddItem(int(id));
    ApplyLook();
}

void SampleTreeWidget::OnChange(SampleTree::Change change, int id) {
    switch (change) {
    case SampleTree::Change::Cleared:
        m_items.clear();
        clear();
        break;
    case SampleTree::Change::Inserted:
        AddItem(id);
        break;
    case SampleTree::Change::Look:
        ApplyLook();
        break;
    }
}

void SampleTreeWidget::AddItem(int id) {
    const SampleItem& source = m_view.GetSampleTree().Item(id);
    QTreeWidgetItem* parent = WidgetItem(source.parent);
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, QString::fromStdString(source.text));
    item->setData(0, kIdRole, id);
    QIcon icon = m_icons.Icon(source.icons.normal);
    const QIcon selected = m_icons.Icon(source.icons.selected);
    // The selected pixmap is added only when the index differs and the icon exists. With equal
    // indexes, the normal icon already serves both states.
    if (!selected.isNull() && source.icons.selected != source.icons.normal)
        icon.addPixmap(selected.pixmap(iconSize()), QIcon::Selected);
    item->setIcon(0, icon);
    item->setChildIndicatorPolicy(source.hasChildren ? QTreeWidgetItem::ShowIndicator
                                                     : QTreeWidgetItem::DontShowIndicator);
    // The map grows so that the id's slot exists; any ids skipped stay null and resolve to the top
    // level.
    if (m_items.size() <= std::size_t(id))
        m_items.resize(std::size_t(id) + 1, nullptr);
    m_items[std::size_t(id)] = item;
    // The root opens at once: its folders are what the user came for.
    if (!parent)
        item->setExpanded(true);
}

// "(No Disk)" stands alone: no buttons, no lines, nothing to track or drag.
void SampleTreeWidget::ApplyLook() {
    const bool folders = m_view.GetSampleTree().Look() == SampleTreeLook::Folders;
    setRootIsDecorated(folders);
    setItemsExpandable(folders);
    setMouseTracking(folders);
    setDragEnabled(folders);
}

void SampleTreeWidget::startDrag(Qt::DropActions) {
    const int id = ItemId(currentItem());
    if (id == SampleTree::kNoItem || !m_view.GetSampleTree().DragAllowed())
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(SampleDragData(m_view.GetSampleTree().ItemPath(id)));
    drag->setPixmap(currentItem()->icon(0).pixmap(iconSize()));
    // The flag is true only while exec runs its own event loop for the drag.
    m_dragging = true;
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    m_dragging = false;
}

QMimeData* SampleDragData(const std::string& path) {
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    return data;
}

SampleTreeWidget* AttachSampleTreeWidget(FormWidget& form, CQV70manV2View& view, const QtSampleIcons& icons) {
    auto* tree = new SampleTreeWidget(view, icons, &form);
    if (QWidget* placeholder = form.WidgetFor(mainform::kAuditionTree)) {
        // The tree takes over the form placeholder's geometry and tool tip. The placeholder is
        // then hidden, so only the tree is seen in its place.
        tree->setGeometry(placeholder->geometry());
        tree->setToolTip(placeholder->toolTip());
        placeholder->hide();
    }
    tree->show();
    return tree;
}

} // namespace qv70
