/*
 * MessageWndBody is a frameless tool window that shows multi-line text centred over its parent,
 * disables the parent while shown, and follows drags kept inside the parent's client area.
 * MessageWindowHolder creates it on the first non-empty text and turns empty text into HideText.
 * The disabling and restoring are paired through a WindowDisabler, and Escape goes through
 * OnCancel, which marks the window closed by the user before hiding it.
 */
#include "message_wnd_body.h"

#include "message_window_layout.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <vector>

namespace qv70 {

namespace {

constexpr int kEdgeInset = 3; // the etched edge, inside the border

PixelRect ToPixelRect(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

} // namespace

MessageWndBody::MessageWndBody(QWidget* parent)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), m_parent(parent) {
    // A window of its own: a child window would be disabled with its parent.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::ClickFocus);
}

MessageWndBody::~MessageWndBody() {
    m_disabledParent.Restore();
}

QSize MessageWndBody::MeasureText() const {
    const QFontMetrics metrics(font());
    std::vector<PixelSize> extents;
    for (const std::string& line : SplitMessageLines(m_text.toStdString()))
        extents.push_back({metrics.horizontalAdvance(QString::fromStdString(line)), metrics.height()});
    const PixelSize size = MessageWindowSize(extents);
    return {size.width, size.height};
}

QRect MessageWndBody::ParentClientArea() const {
    // With no parent, or one already destroyed (the QPointer reads null), the area is an empty
    // rect.
    if (!m_parent)
        return {};
    return QRect(m_parent->mapToGlobal(QPoint(0, 0)), m_parent->size());
}

void MessageWndBody::ShowText(const std::string& text) {
    m_text = QString::fromStdString(text);
    m_closedByUser = false;
    // Only the first ShowText after a hide disables the parent; further texts reuse that disable,
    // so the single Restore in HideText undoes it.
    if (m_disabledParent.Window() == nullptr)
        m_disabledParent.Disable(m_parent);
    if (m_autoSize)
        resize(MeasureText());
    // Centred again for every text, so a window the user dragged away jumps back to the parent's
    // centre.
    if (m_parent)
        move(ParentClientArea().center() - rect().center());
    show();
    if (m_parent)
        m_parent->activateWindow(); // the keyboard stays with the parent
    // repaint paints at once instead of queueing an update, so the new text shows before events
    // are next processed.
    repaint();
}

void MessageWndBody::HideText() {
    m_disabledParent.Restore();
    hide();
}

void MessageWndBody::OnCancel() {
    m_closedByUser = true;
    HideText();
}

void MessageWndBody::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame edge;
    edge.initFrom(this);
    edge.rect = rect().adjusted(kEdgeInset, kEdgeInset, -kEdgeInset, -kEdgeInset);
    edge.frameShape = QFrame::Box;
    edge.state |= QStyle::State_Sunken;
    edge.lineWidth = 1;
    edge.midLineWidth = 0;
    style()->drawPrimitive(QStyle::PE_Frame, &edge, &painter, this);

    const QFontMetrics metrics(font());
    const std::vector<std::string> lines = SplitMessageLines(m_text.toStdString());
    // Centres the block of lines vertically; e.g. a height of 62 with two 16-pixel lines starts at
    // y = 15.
    int y = (height() - metrics.height() * static_cast<int>(lines.size())) / 2;
    for (const std::string& line : lines) {
        painter.drawText(QRect(0, y, width(), metrics.height()), Qt::AlignHCenter | Qt::TextDontClip,
                         QString::fromStdString(line));
        y += metrics.height();
    }
}

void MessageWndBody::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        OnCancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MessageWndBody::mousePressEvent(QMouseEvent* event) {
    // Every point is the title bar: a press anywhere starts a drag.
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void MessageWndBody::mouseMoveEvent(QMouseEvent* event) {
    // Only a move with the left button held drags.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    QRect wanted(event->globalPosition().toPoint() - m_dragOffset, size());
    if (m_parent) {
        const PixelRect kept = KeepInside(ToPixelRect(wanted), ToPixelRect(ParentClientArea()));
        wanted.moveTo(kept.x, kept.y);
    }
    move(wanted.topLeft());
}

void MessageWindowHolder::PumpMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool MessageWindowHolder::Show(const std::string& text) {
    // Empty text hides an existing window and enables the parent again, but never creates a
    // window.
    if (text.empty()) {
        if (m_body)
            m_body->HideText();
        return true;
    }
    if (!m_body)
        m_body = std::make_unique<MessageWndBody>(m_parent);
    m_body->ShowText(text);
    return true;
}

} // namespace qv70
