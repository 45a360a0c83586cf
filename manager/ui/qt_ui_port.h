// QtUiPort: UiPort with real windows: Qt message boxes and file dialogs, the
// progress window CDlgFindCancel, the message window, forms as dialogs.
#pragma once

#include "ui_port.h"

#include <QPointer>
#include <QWidget>

#include <vector>

namespace qv70 {

class QtUiPort : public UiPort {
public:
    explicit QtUiPort(Clock& clock) : m_clock(clock) {}

    // The window dialogs belong to when no form is named (the main frame).
    void SetMainWindow(QWidget* window) { m_mainWindow = window; }

    Answer MessageBox(const MessageBoxRequest& request) override;
    std::optional<std::filesystem::path> OpenFile(const FileDialogRequest& request) override;
    std::optional<std::filesystem::path> SaveFile(const FileDialogRequest& request) override;
    std::optional<std::filesystem::path> BrowseFolder(const FolderRequest& request) override;
    std::unique_ptr<ProgressWindow> OpenProgress(const Form* owner) override;
    std::unique_ptr<MessageWindow> CreateMessageWindow(const Form* owner) override;
    int ShowForm(Form& form, FormMode mode, const Form* owner) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    Clock& GetClock() override { return m_clock; }
    std::unique_ptr<ModelessSession> OpenModeless(Form& form, const Form* owner) override;
    bool PumpMessages() override;

    // The window a form's dialogs belong to: the form's own window when it is
    // shown, else the main window. Without a form named, the last form shown
    // by ShowForm that is still up: the main window is disabled under it, and
    // a message box belonging to a disabled window could not be answered.
    QWidget* OwnerWindow(const Form* owner) const;

private:
    std::optional<std::filesystem::path> RunFileDialog(const FileDialogRequest& request, bool save);

    Clock& m_clock;
    QPointer<QWidget> m_mainWindow;
    std::vector<const Form*> m_formsShown; // ShowForm's, innermost last
};

// Qt's filter text for the framework's ("WAV(*.WAV)|*.WAV||"): each label with
// its patterns in both letter cases, as the platform matches them.
QString QtFileFilter(const std::string& filter);

} // namespace qv70
