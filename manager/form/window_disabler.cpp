#include "window_disabler.h"

#include <QVariant>

namespace qv70 {

namespace {
// Kept on the window itself, so disablers may end in any order.
constexpr const char* kDisablers = "qv70.disablers";
constexpr const char* kWasDisabled = "qv70.wasDisabledBefore";
} // namespace

void WindowDisabler::Disable(QWidget* window) {
    Restore();
    if (window == nullptr)
        return;
    m_window = window;
    const int disablers = window->property(kDisablers).toInt();
    if (disablers == 0) // the window's own setting, not one inherited from a parent
        window->setProperty(kWasDisabled, window->testAttribute(Qt::WA_ForceDisabled));
    window->setProperty(kDisablers, disablers + 1);
    window->setEnabled(false);
}

void WindowDisabler::Restore() {
    QWidget* window = m_window;
    m_window = nullptr;
    if (window == nullptr)
        return;
    const int disablers = window->property(kDisablers).toInt() - 1;
    window->setProperty(kDisablers, disablers > 0 ? disablers : 0);
    if (disablers <= 0 && !window->property(kWasDisabled).toBool())
        window->setEnabled(true);
}

} // namespace qv70
