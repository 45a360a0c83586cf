// ScriptedUiPort: the UiPort of tests. Questions are answered from a script
// queued beforehand, in order; every question is recorded; a question the
// script did not expect (or a different one than expected) throws
// UnexpectedQuestion, which fails the test. Plain OK boxes are recorded and
// answered OK unless the script expects a message box next. Time is virtual.
#pragma once

#include "clock.h"
#include "ui_port.h"

#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

namespace qv70 {

enum class QuestionKind { MessageBox, OpenFile, SaveFile, BrowseFolder, Form };

struct Question {
    QuestionKind kind = QuestionKind::MessageBox;
    MessageBoxRequest message;
    FileDialogRequest file;
    FolderRequest folder;
    std::string formTitle;

    std::string Describe() const;
};

class UnexpectedQuestion : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// What one progress window went through; kept after the window is gone.
struct ProgressRecord {
    const Form* owner = nullptr;
    bool open = true;
    std::vector<std::string> statusTexts;
    int lower = 0;
    int upper = 100;
    std::vector<int> positions;
    int checks = 0;         // PumpAndCheckCancelled calls
    int ignoredCancels = 0; // cancel presses while cancelling was disabled
    CancelState cancel;
};

struct MessageWindowRecord {
    const Form* owner = nullptr;
    bool open = true;
    bool visible = false;
    std::vector<std::string> texts; // every Show, "" included
    bool escapePressed = false;
    int pumps = 0; // PumpMessages calls
};

class ScriptedUiPort : public UiPort {
public:
    // The form actor plays the user of a form shown by ShowForm; it must end
    // the form (a real dialog would otherwise wait for ever).
    using FormActor = std::function<void(Form&)>;

    // --- the script ---
    void ExpectMessage(std::string text, Answer answer);
    void ExpectOpenFile(std::optional<std::filesystem::path> answer);
    void ExpectSaveFile(std::optional<std::filesystem::path> answer);
    void ExpectFolder(std::optional<std::filesystem::path> answer);
    void ExpectForm(std::string title, FormActor actor);

    // The user presses Cancel during the n-th PumpAndCheckCancelled (1-based)
    // of every progress window; 0: never.
    int cancelAtCheck = 0;
    // Runs on each pump; the user may press Cancel from it (PressCancel).
    std::function<void(ProgressRecord&)> onPump;
    static void PressCancel(ProgressRecord& progress);
    // Runs on each pump of a message window (what arrives meanwhile).
    std::function<void(MessageWindowRecord&)> onMessagePump;
    // Plays the user of a modeless session at its n-th wait step (0-based):
    // press keys on a unit, click, end the form. A session still open after
    // `modelessStepCap` steps is a script error.
    std::function<void(Form&, int step)> onModelessStep;
    int modelessStepCap = 1000;
    // Runs at each PumpMessages of a form handler's loop.
    std::function<void()> onFormPump;

    // --- what happened ---
    const std::vector<Question>& Asked() const { return m_asked; }
    std::vector<std::string> MessageTexts() const;
    std::size_t Unanswered() const { return m_script.size(); }
    const std::vector<std::shared_ptr<ProgressRecord>>& Progresses() const { return m_progresses; }
    const std::vector<std::shared_ptr<MessageWindowRecord>>& MessageWindows() const {
        return m_messageWindows;
    }
    int WaitCursorDepth() const { return m_waitDepth; }
    int WaitCursorUses() const { return m_waitUses; }
    VirtualClock& Time() { return m_clock; }

    // --- UiPort ---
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

private:
    struct Step {
        QuestionKind kind;
        std::string text; // message text or form title
        Answer answer = Answer::Ok;
        std::optional<std::filesystem::path> path;
        FormActor actor;
    };

    Step Take(const Question& question);
    std::optional<std::filesystem::path> AnswerPath(Question question);

    std::deque<Step> m_script;
    std::vector<Question> m_asked;
    std::vector<std::shared_ptr<ProgressRecord>> m_progresses;
    std::vector<std::shared_ptr<MessageWindowRecord>> m_messageWindows;
    int m_waitDepth = 0;
    int m_waitUses = 0;
    VirtualClock m_clock;
};

} // namespace qv70
