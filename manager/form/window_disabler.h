// Disables a window for the life of a scope object, the way a modeless window
// that must not be bypassed does to the window under it. The window comes
// back only when the last of its disablers is gone, and only if it was enabled
// before the first: with windows stacked (a progress window over a test window
// over the main window) the main window is not enabled early. A window
// deleted meanwhile is left alone.
#pragma once

#include <QPointer>
#include <QWidget>

namespace qv70 {

class WindowDisabler {
public:
    explicit WindowDisabler(QWidget* window = nullptr) { Disable(window); }
    ~WindowDisabler() { Restore(); }
    WindowDisabler(const WindowDisabler&) = delete;
    WindowDisabler& operator=(const WindowDisabler&) = delete;

    // Restores any window disabled before, then disables `window`.
    void Disable(QWidget* window);
    // Gives the window back its earlier state; nothing when none is held.
    void Restore();
    QWidget* Window() const { return m_window; }

private:
    QPointer<QWidget> m_window;
};

} // namespace qv70
