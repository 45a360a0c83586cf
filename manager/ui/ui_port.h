// UiPort: everything the manager's logic asks or tells the user goes through
// this interface: message boxes, file and folder dialogs, the progress window,
// the message window, forms shown as dialogs, the wait cursor and the clock.
// Implementations: QtUiPort (real windows), ScriptedUiPort (tests),
// ConsoleUiPort (the command line).
#pragma once

#include "clock.h"
#include "progress_window.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace qv70 {

class Form;

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class MessageIcon { None, Information, Question, Warning, Stop };
enum class Answer { Ok, Cancel, Yes, No, Abort, Retry, Ignore };

struct MessageBoxRequest {
    std::string text;
    std::string caption; // empty: the program's name, "QV70man"
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
    std::optional<Answer> defaultAnswer; // empty: the first button
};

// A common file dialog. `filter` is the framework's filter text, pairs of
// label and patterns separated by '|' ("WAV(*.WAV)|*.WAV|ALL(*.*)|*.*||").
struct FileDialogRequest {
    std::string title;      // empty: the platform's "Open" / "Save As"
    std::string defaultExt; // appended when the chosen name has no extension
    std::string fileName;   // preset name, may be a pattern ("*.WAV")
    std::string filter;
    std::filesystem::path startFolder; // empty: the current directory
    bool hideReadOnly = true;
    bool overwritePrompt = false; // save dialog: ask before replacing a file
};

struct FolderRequest {
    std::string title;
    std::filesystem::path startFolder;
};

// How a form is shown by ShowForm.
enum class FormMode {
    Modal,              // until the form ends itself; returns its result
    ModelessUntilClosed // modeless window, its owner disabled, waited for on the UI thread
};

// The message window of long fills ("MessageWindowHolder"): the window is made
// on the first Show; Show("") hides it. Destroying the object closes the window.
// The holder marks a long operation for as long as it exists.
class MessageWindow {
public:
    virtual ~MessageWindow() = default;
    virtual bool Show(const std::string& text) = 0;
    virtual bool ClosedByUser() const = 0; // Escape pressed on the window
    // Lets the window system deliver what is waiting, so that the window and
    // the program stay responsive while the fill runs on their thread.
    virtual void PumpMessages() {}

private:
    LongOperation m_busy;
};

// A form shown modeless while its opener goes on working (a polling loop):
// its owner stays disabled for the session's life.
class ModelessSession {
public:
    virtual ~ModelessSession() = default;
    // Lets waiting events through without blocking; true once the form has
    // ended or the program is exiting.
    virtual bool WaitStep() = 0;
};

class UiPort {
public:
    virtual ~UiPort() = default;

    virtual Answer MessageBox(const MessageBoxRequest& request) = 0;
    virtual std::optional<std::filesystem::path> OpenFile(const FileDialogRequest& request) = 0;
    virtual std::optional<std::filesystem::path> SaveFile(const FileDialogRequest& request) = 0;
    virtual std::optional<std::filesystem::path> BrowseFolder(const FolderRequest& request) = 0;

    // The progress window (CDlgFindCancel) over `owner` (nullptr: the main
    // window), which stays disabled until the returned object is destroyed.
    virtual std::unique_ptr<ProgressWindow> OpenProgress(const Form* owner = nullptr) = 0;
    virtual std::unique_ptr<MessageWindow> CreateMessageWindow(const Form* owner = nullptr) = 0;

    // Shows a form as a dialog over `owner`; returns the result the form ended
    // with (Form::EndDialog), or 0 when the program is ending.
    virtual int ShowForm(Form& form, FormMode mode, const Form* owner = nullptr) = 0;

    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;

    virtual Clock& GetClock() = 0;

    // The form modeless over `owner` until the session is destroyed. The
    // default has no window: the form is opened and waited on by its flag.
    virtual std::unique_ptr<ModelessSession> OpenModeless(Form& form, const Form* owner = nullptr);
    // Lets waiting events through, for loops inside form handlers; false once
    // the program is exiting (the caller then leaves its loop).
    virtual bool PumpMessages();
};

// The hourglass for the life of a scope.
class WaitCursor {
public:
    explicit WaitCursor(UiPort& ui) : m_ui(ui) { m_ui.BeginWaitCursor(); }
    ~WaitCursor() { m_ui.EndWaitCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    UiPort& m_ui;
};

// The shapes of message box the program uses, so call sites read like the
// texts they show.
Answer ShowMessage(UiPort& ui, const std::string& text, MessageIcon icon = MessageIcon::None);
// Yes/No with No as the default; true for Yes.
bool AskYesNo(UiPort& ui, const std::string& text, MessageIcon icon = MessageIcon::None);
// Yes/No/Cancel with the question icon and No as the default.
Answer AskYesNoCancel(UiPort& ui, const std::string& text);

// The buttons of each button set, left to right.
std::span<const Answer> AnswersOf(MessageButtons buttons);
const char* AnswerName(Answer answer);

} // namespace qv70
