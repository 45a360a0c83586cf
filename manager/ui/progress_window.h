// The progress window of long operations (CDlgFindCancel) as the operations
// see it, and the cancel rule every implementation shares.
#pragma once

#include "long_operation.h"

#include <string>

namespace qv70 {

// The Cancel button's state. The cancel command (button, Escape, the close box)
// takes effect once, and never while the operation has disabled cancelling
// (a format or a drain the unit is still doing must not be abandoned half way).
class CancelState {
public:
    // Returns true when this request cancelled the operation.
    bool RequestCancel();
    bool Cancelled() const { return m_cancelled; }
    void AllowCancel(bool allowed) { m_allowed = allowed; }
    bool CancelAllowed() const { return m_allowed; }
    bool ButtonEnabled() const { return m_allowed && !m_cancelled; }

private:
    bool m_cancelled = false;
    bool m_allowed = true;
};

// Every progress window marks a long operation for as long as it exists.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;

    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetRange(int lower, int upper) = 0;
    virtual void SetPos(int pos) = 0;
    // Enables or disables the Cancel button; while disabled, no way of
    // cancelling (button, Escape, close box) has an effect.
    virtual void EnableCancel(bool enabled) = 0;
    // Lets waiting window messages through (the window stays alive during
    // long work on the one thread); returns true once the user cancelled.
    virtual bool PumpAndCheckCancelled() = 0;
    virtual bool IsCancelled() const = 0;

private:
    LongOperation m_busy;
};

} // namespace qv70
