// MessageWndBody: the borderless message window shown while a long fill runs,
// sized to its text, draggable by any point but kept inside its parent's
// client area. MessageWindowHolder owns at most one and is what the logic
// sees (MessageWindow).
//
// The parent is disabled while the text shows: Show(text) disables it,
// Show("") and Escape hide the window and enable the parent again, and so
// does destruction.
#pragma once

#include "ui_port.h"
#include "window_disabler.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace qv70 {

class MessageWndBody final : public QWidget {
public:
    explicit MessageWndBody(QWidget* parent);
    ~MessageWndBody() override;

    void ShowText(const std::string& text);
    void HideText();
    bool ClosedByUser() const { return m_closedByUser; }
    const QString& Text() const { return m_text; }
    bool m_autoSize = true;

    // The cancel command (Escape).
    void OnCancel();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QSize MeasureText() const;
    QRect ParentClientArea() const;

    QPointer<QWidget> m_parent;
    WindowDisabler m_disabledParent;
    QString m_text;
    bool m_closedByUser = false;
    QPoint m_dragOffset;
};

class MessageWindowHolder final : public MessageWindow {
public:
    explicit MessageWindowHolder(QWidget* parent) : m_parent(parent) {}

    // Makes the window on first use; "" hides it.
    bool Show(const std::string& text) override;
    bool ClosedByUser() const override { return m_body && m_body->ClosedByUser(); }
    void PumpMessages() override;
    MessageWndBody* Body() const { return m_body.get(); }

private:
    QPointer<QWidget> m_parent;
    std::unique_ptr<MessageWndBody> m_body;
};

} // namespace qv70
