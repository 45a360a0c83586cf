/*
 * Implements UiPort for tests. Each question goes into m_asked and is answered by the next Step
 * from m_script, which the Expect methods queue in the order the questions must arrive. Take
 * matches the step's kind, and for message boxes and forms its text, and throws UnexpectedQuestion
 * on a mismatch or an empty script. Progress and message windows write into shared records in
 * m_progresses and m_messageWindows, which outlive the windows, and call the test's hooks on every
 * pump. Modeless sessions and PumpMessages run test hooks instead of events; the wait cursor is
 * only counted.
 */
#include "scripted_ui_port.h"

#include "program_exit.h"

#include "file_filter.h"
#include "form.h"

#include <algorithm>
#include <array>

namespace qv70 {

namespace {

// Indexed by QuestionKind's declared order; the names must follow it.
const char* KindName(QuestionKind kind) {
    static constexpr std::array<const char*, 5> kNames{"message box", "open-file dialog", "save-file dialog",
                                                       "folder browser", "form"};
    return kNames[static_cast<std::size_t>(kind)];
}

// The record is shared with the port so a test can read it after the window is destroyed; the
// destructor only marks it closed.
class ScriptedProgress final : public ProgressWindow {
public:
    ScriptedProgress(std::shared_ptr<ProgressRecord> record, int cancelAtCheck,
                     std::function<void(ProgressRecord&)> onPump)
        : m_record(std::move(record)), m_cancelAtCheck(cancelAtCheck), m_onPump(std::move(onPump)) {}
    ~ScriptedProgress() override { m_record->open = false; }

    void SetStatusText(const std::string& text) override { m_record->statusTexts.push_back(text); }
    void SetRange(int lower, int upper) override {
        m_record->lower = lower;
        m_record->upper = upper;
    }
    void SetPos(int pos) override { m_record->positions.push_back(pos); }
    void EnableCancel(bool enabled) override { m_record->cancel.AllowCancel(enabled); }
    // Counts every call. While not yet cancelled, it presses Cancel at the scripted check and then
    // runs onPump, which may press it too. Example: with cancelAtCheck 3, the third call presses;
    // if cancelling is disabled, the press counts as ignored and false is returned. Once
    // cancelled, no hook runs again.
    bool PumpAndCheckCancelled() override {
        ProgressRecord& r = *m_record;
        ++r.checks;
        if (!r.cancel.Cancelled()) {
            if (r.checks == m_cancelAtCheck)
                ScriptedUiPort::PressCancel(r);
            if (m_onPump)
                m_onPump(r);
        }
        return r.cancel.Cancelled();
    }
    bool IsCancelled() const override { return m_record->cancel.Cancelled(); }

private:
    std::shared_ptr<ProgressRecord> m_record;
    int m_cancelAtCheck;
    std::function<void(ProgressRecord&)> m_onPump;
};

// texts records every Show, empty ones included, and visible follows the last text. Show always
// reports success.
class ScriptedMessageWindow final : public MessageWindow {
public:
    ScriptedMessageWindow(std::shared_ptr<MessageWindowRecord> record,
                          std::function<void(MessageWindowRecord&)> onPump)
        : m_record(std::move(record)), m_onPump(std::move(onPump)) {}
    ~ScriptedMessageWindow() override {
        m_record->open = false;
        m_record->visible = false;
    }
    bool Show(const std::string& text) override {
        m_record->texts.push_back(text);
        m_record->visible = !text.empty();
        return true;
    }
    // escapePressed is set only by the test, for example from onMessagePump.
    bool ClosedByUser() const override { return m_record->escapePressed; }
    void PumpMessages() override {
        ++m_record->pumps;
        if (m_onPump)
            m_onPump(*m_record);
    }

private:
    std::shared_ptr<MessageWindowRecord> m_record;
    std::function<void(MessageWindowRecord&)> m_onPump;
};

} // namespace

// Builds the wording of UnexpectedQuestion errors from the fields that belong to the question's
// kind.
std::string Question::Describe() const {
    std::string text = KindName(kind);
    switch (kind) {
    case QuestionKind::MessageBox:
        return text + " \"" + message.text + "\"";
    case QuestionKind::OpenFile:
    case QuestionKind::SaveFile:
        return text + " titled \"" + file.title + "\" for \"" + file.fileName + "\" in \"" +
               file.startFolder.string() + "\"";
    case QuestionKind::BrowseFolder:
        return text + " \"" + folder.title + "\"";
    case QuestionKind::Form:
        return text + " \"" + formTitle + "\"";
    }
    // Reached only for a kind outside the enum.
    return text;
}

// Each Expect call appends one Step; the call order is the order the program must ask in.
void ScriptedUiPort::ExpectMessage(std::string text, Answer answer) {
    m_script.push_back({.kind = QuestionKind::MessageBox, .text = std::move(text), .answer = answer});
}
void ScriptedUiPort::ExpectOpenFile(std::optional<std::filesystem::path> answer) {
    m_script.push_back({.kind = QuestionKind::OpenFile, .path = std::move(answer)});
}
void ScriptedUiPort::ExpectSaveFile(std::optional<std::filesystem::path> answer) {
    m_script.push_back({.kind = QuestionKind::SaveFile, .path = std::move(answer)});
}
void ScriptedUiPort::ExpectFolder(std::optional<std::filesystem::path> answer) {
    m_script.push_back({.kind = QuestionKind::BrowseFolder, .path = std::move(answer)});
}
void ScriptedUiPort::ExpectForm(std::string title, FormActor actor) {
    m_script.push_back({.kind = QuestionKind::Form, .text = std::move(title), .actor = std::move(actor)});
}

// A press on a window already cancelled does nothing. When RequestCancel refuses the press
// (cancelling disabled), it is counted in ignoredCancels.
void ScriptedUiPort::PressCancel(ProgressRecord& progress) {
    if (!progress.cancel.Cancelled() && !progress.cancel.RequestCancel())
        ++progress.ignoredCancels;
}

// In asking order, including plain OK boxes that were answered automatically.
std::vector<std::string> ScriptedUiPort::MessageTexts() const {
    std::vector<std::string> texts;
    for (const Question& q : m_asked)
        if (q.kind == QuestionKind::MessageBox)
            texts.push_back(q.message.text);
    return texts;
}

// The question is recorded before any check, so Asked shows it even when this throws. The front
// step is consumed whether it matches or not.
ScriptedUiPort::Step ScriptedUiPort::Take(const Question& question) {
    m_asked.push_back(question);
    if (m_script.empty())
        throw UnexpectedQuestion("unexpected " + question.Describe() + ": the script is empty");
    Step step = std::move(m_script.front());
    m_script.pop_front();
    const bool textMatters = step.kind == QuestionKind::MessageBox || step.kind == QuestionKind::Form;
    const std::string& asked =
        question.kind == QuestionKind::Form ? question.formTitle : question.message.text;
    // File and folder questions match by kind alone; their text fields are not compared.
    if (step.kind != question.kind || (textMatters && step.text != asked))
        throw UnexpectedQuestion("unexpected " + question.Describe() + ": the script expected a " +
                                 KindName(step.kind) + (textMatters ? " \"" + step.text + "\"" : ""));
    return step;
}

// A plain OK box is answered automatically unless a message box is scripted next; then it must
// match that step. Example: with "Save?" scripted next, an OK box "Done" throws in Take. The
// scripted answer must be one of the request's buttons.
Answer ScriptedUiPort::MessageBox(const MessageBoxRequest& request) {
    const Question question{.kind = QuestionKind::MessageBox, .message = request};
    const bool scriptedNext = !m_script.empty() && m_script.front().kind == QuestionKind::MessageBox;
    if (request.buttons == MessageButtons::Ok && !scriptedNext) {
        m_asked.push_back(question);
        return Answer::Ok;
    }
    const Step step = Take(question);
    const auto answers = AnswersOf(request.buttons);
    if (std::find(answers.begin(), answers.end(), step.answer) == answers.end())
        throw UnexpectedQuestion(question.Describe() + " has no button " + AnswerName(step.answer));
    return step.answer;
}

// Takes the Question by value so callers can pass a temporary built in place.
std::optional<std::filesystem::path> ScriptedUiPort::AnswerPath(Question question) {
    return Take(question).path;
}

std::optional<std::filesystem::path> ScriptedUiPort::OpenFile(const FileDialogRequest& request) {
    return AnswerPath({.kind = QuestionKind::OpenFile, .file = request});
}

std::optional<std::filesystem::path> ScriptedUiPort::SaveFile(const FileDialogRequest& request) {
    const auto chosen = AnswerPath({.kind = QuestionKind::SaveFile, .file = request});
    if (!chosen)
        return chosen;
    return ApplyDefaultExtension(*chosen, request.defaultExt);
}

std::optional<std::filesystem::path> ScriptedUiPort::BrowseFolder(const FolderRequest& request) {
    return AnswerPath({.kind = QuestionKind::BrowseFolder, .folder = request});
}

// cancelAtCheck and onPump are copied when the window opens; later changes affect only windows
// opened afterwards.
std::unique_ptr<ProgressWindow> ScriptedUiPort::OpenProgress(const Form* owner) {
    auto record = std::make_shared<ProgressRecord>();
    record->owner = owner;
    m_progresses.push_back(record);
    return std::make_unique<ScriptedProgress>(record, cancelAtCheck, onPump);
}

// onMessagePump is copied the same way, so each window keeps the hook set when it was created.
std::unique_ptr<MessageWindow> ScriptedUiPort::CreateMessageWindow(const Form* owner) {
    auto record = std::make_shared<MessageWindowRecord>();
    record->owner = owner;
    m_messageWindows.push_back(record);
    return std::make_unique<ScriptedMessageWindow>(record, onMessagePump);
}

// Mode and owner are ignored. The form is opened, matched by title, and handed to the actor. A
// form the actor leaves open throws, because a real dialog would never return.
int ScriptedUiPort::ShowForm(Form& form, FormMode, const Form*) {
    form.Open();
    const Step step = Take({.kind = QuestionKind::Form, .formTitle = form.Title()});
    if (step.actor)
        step.actor(form);
    if (!form.Ended())
        throw UnexpectedQuestion("form \"" + form.Title() + "\" still open after its script");
    return form.Result();
}

namespace {

// Opens the form on construction. WaitStep runs onModelessStep with a 0-based counter and throws
// when the counter reaches modelessStepCap. Example: with a cap of 1000, steps 0 to 999 run, and
// the 1001st call throws if the form is still open.
class ScriptedSession final : public ModelessSession {
public:
    ScriptedSession(Form& form, ScriptedUiPort& port) : m_form(form), m_port(port) { m_form.Open(); }
    bool WaitStep() override {
        if (m_form.Ended() || ProgramExit::Requested())
            return true;
        if (m_step >= m_port.modelessStepCap)
            throw UnexpectedQuestion("modeless \"" + m_form.Title() + "\" still open after its script");
        if (m_port.onModelessStep)
            m_port.onModelessStep(m_form, m_step);
        ++m_step;
        return m_form.Ended() || ProgramExit::Requested();
    }

private:
    Form& m_form;
    ScriptedUiPort& m_port;
    int m_step = 0;
};

} // namespace

std::unique_ptr<ModelessSession> ScriptedUiPort::OpenModeless(Form& form, const Form*) {
    return std::make_unique<ScriptedSession>(form, *this);
}

// Once exit is requested, returns false without running the hook. The flag is read again
// afterwards because the hook may request exit.
bool ScriptedUiPort::PumpMessages() {
    if (ProgramExit::Requested())
        return false;
    if (onFormPump)
        onFormPump();
    return !ProgramExit::Requested();
}

void ScriptedUiPort::BeginWaitCursor() {
    // Depth counts unmatched Begins, which should be back to 0 after a WaitCursor scope; uses
    // counts every Begin.
    ++m_waitDepth;
    ++m_waitUses;
}

void ScriptedUiPort::EndWaitCursor() {
    --m_waitDepth;
}

} // namespace qv70
