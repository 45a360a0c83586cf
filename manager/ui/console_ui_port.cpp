/*
 * Answers the UiPort's requests without windows: questions from the --yes flag, open and save
 * dialogs from a queue of paths taken one per dialog, the folder browser from one fixed path, and
 * messages as lines on the error stream. A progress window installs a SIGINT handler for its
 * lifetime that only sets a flag, and PumpAndCheckCancelled turns that flag into a cancel under
 * the shared CancelState rule.
 */
#include "console_ui_port.h"

#include "file_filter.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>

namespace qv70 {

namespace {

// Set by the SIGINT handler while a progress window is open.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) {
    g_interrupted = 1;
}

bool Offers(MessageButtons buttons, Answer answer) {
    const auto answers = AnswersOf(buttons);
    return std::find(answers.begin(), answers.end(), answer) != answers.end();
}

Answer FirstOffered(MessageButtons buttons, std::initializer_list<Answer> preference) {
    for (Answer answer : preference)
        if (Offers(buttons, answer))
            return answer;
    // None of the preferred answers is offered, so the button set's first answer is taken.
    return AnswersOf(buttons).front();
}

class ConsoleProgress final : public ProgressWindow {
public:
    ConsoleProgress(std::ostream& err, bool verbose) : m_err(err), m_verbose(verbose) {
        // Clears an interrupt left over from an earlier window before the handler goes in, so it
        // cannot cancel this operation.
        g_interrupted = 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        // The previous handler is kept in m_previous, and the destructor reinstalls it, so Ctrl+C
        // acts as before once the window is gone.
        sigaction(SIGINT, &action, &m_previous);
    }
    ~ConsoleProgress() override { sigaction(SIGINT, &m_previous, nullptr); }

    void SetStatusText(const std::string& text) override {
        if (m_verbose && !text.empty())
            m_err << text << '\n';
    }
    void SetRange(int, int) override {}
    void SetPos(int) override {}
    void EnableCancel(bool enabled) override { m_cancel.AllowCancel(enabled); }
    bool PumpAndCheckCancelled() override {
        // An interrupt while cancelling is not allowed stays pending until it is.
        if (g_interrupted && m_cancel.RequestCancel())
            g_interrupted = 0;
        return m_cancel.Cancelled();
    }
    bool IsCancelled() const override { return m_cancel.Cancelled(); }

private:
    std::ostream& m_err;
    bool m_verbose;
    CancelState m_cancel;
    struct sigaction m_previous {};
};

class ConsoleMessageWindow final : public MessageWindow {
public:
    ConsoleMessageWindow(std::ostream& err, bool verbose) : m_err(err), m_verbose(verbose) {}
    bool Show(const std::string& text) override {
        if (m_verbose && !text.empty())
            m_err << text << '\n';
        // Nothing can be closed on the console, so ClosedByUser always reports false.
        return true;
    }
    bool ClosedByUser() const override { return false; }

private:
    std::ostream& m_err;
    bool m_verbose;
};

} // namespace

Answer ConsoleAnswer(MessageButtons buttons, bool yes) {
    if (yes)
        return FirstOffered(buttons, {Answer::Yes, Answer::Ok, Answer::Retry});
    return FirstOffered(buttons, {Answer::No, Answer::Cancel});
}

ConsoleUiPort::ConsoleUiPort(ConsoleAnswers answers)
    : ConsoleUiPort(std::move(answers), std::cerr, m_systemClock) {}

ConsoleUiPort::ConsoleUiPort(ConsoleAnswers answers, std::ostream& err, Clock& clock)
    : m_answers(std::move(answers)), m_err(err), m_clock(clock) {}

Answer ConsoleUiPort::MessageBox(const MessageBoxRequest& request) {
    // A notice offering only OK is printed alone; there is no answer to choose.
    if (request.buttons == MessageButtons::Ok) {
        m_err << request.text << '\n';
        return Answer::Ok;
    }
    const Answer answer = ConsoleAnswer(request.buttons, m_answers.yes);
    m_err << request.text << " " << AnswerName(answer);
    // When an answer other than Yes was given because --yes was missing, the line ends with how to
    // get Yes; e.g. Yes/No without --yes prints the text, No's name, then the hint.
    if (!m_answers.yes && answer != Answer::Yes)
        m_err << " (--yes answers Yes)";
    m_err << '\n';
    return answer;
}

std::optional<std::filesystem::path> ConsoleUiPort::NextFile() {
    if (m_answers.files.empty())
        return std::nullopt;
    // Each open or save dialog takes the next queued path in command-line order; once the queue is
    // empty every such dialog returns nullopt.
    std::filesystem::path next = std::move(m_answers.files.front());
    m_answers.files.pop_front();
    return next;
}

std::optional<std::filesystem::path> ConsoleUiPort::OpenFile(const FileDialogRequest&) {
    return NextFile();
}

std::optional<std::filesystem::path> ConsoleUiPort::SaveFile(const FileDialogRequest& request) {
    auto chosen = NextFile();
    if (!chosen)
        return chosen;
    // Only save answers get the default extension; e.g. "bank" with defaultExt "wav" becomes
    // "bank.wav", while "bank.syx" stays as it is.
    return ApplyDefaultExtension(*chosen, request.defaultExt);
}

std::optional<std::filesystem::path> ConsoleUiPort::BrowseFolder(const FolderRequest&) {
    return m_answers.folder;
}

std::unique_ptr<ProgressWindow> ConsoleUiPort::OpenProgress(const Form*) {
    return std::make_unique<ConsoleProgress>(m_err, m_answers.verbose);
}

std::unique_ptr<MessageWindow> ConsoleUiPort::CreateMessageWindow(const Form*) {
    return std::make_unique<ConsoleMessageWindow>(m_err, m_answers.verbose);
}

int ConsoleUiPort::ShowForm(Form&, FormMode, const Form*) {
    m_err << "This window is not available on the command line.\n";
    return 0;
}

} // namespace qv70
