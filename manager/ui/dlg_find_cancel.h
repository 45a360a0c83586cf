// CDlgFindCancel: the progress window of long operations (template 136,
// 187 x 87 dialog units): a status line, a progress bar and a Cancel button.
// It is modeless and disables the window under it until it is destroyed; the
// operation keeps it alive by calling PumpAndCheckCancelled between steps.
#pragma once

#include "progress_window.h"
#include "window_disabler.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qv70 {

class CDlgFindCancel final : public QDialog, public ProgressWindow {
public:
    // `owner`: the window under the dialog. The dialog is a window of its own
    // in either case (a child window would be disabled with its owner) and
    // stays above the owner.
    explicit CDlgFindCancel(QWidget* owner);
    ~CDlgFindCancel() override;

    void SetStatusText(const std::string& text) override;
    void SetRange(int lower, int upper) override;
    void SetPos(int pos) override;
    void EnableCancel(bool enabled) override;
    bool PumpAndCheckCancelled() override;
    bool IsCancelled() const override { return m_cancel.Cancelled(); }

    QWidget* DisabledWindow() const { return m_disabled.Window(); }
    QPushButton* CancelButton() const { return m_cancelButton; }
    QLabel* StatusLine() const { return m_status; }
    QProgressBar* Bar() const { return m_bar; }

    // The cancel command: the Cancel button and Escape.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnCancelCommand();

    CancelState m_cancel;
    WindowDisabler m_disabled;
    QLabel* m_status = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

} // namespace qv70
