// ConsoleUiPort: the UiPort of the command line. Confirmations are answered
// from --yes, file choices from the command's arguments (taken in order);
// every message goes to standard error. Ctrl+C cancels a running progress
// window the way its Cancel button would.
#pragma once

#include "ui_port.h"

#include <deque>
#include <iosfwd>

namespace qv70 {

struct ConsoleAnswers {
    bool yes = false;                            // answer Yes (or OK) to every question
    std::deque<std::filesystem::path> files;     // answers of open and save dialogs, in order
    std::optional<std::filesystem::path> folder; // answer of the folder browser
    bool verbose = false;                        // also print progress status texts
};

class ConsoleUiPort : public UiPort {
public:
    explicit ConsoleUiPort(ConsoleAnswers answers);
    ConsoleUiPort(ConsoleAnswers answers, std::ostream& err, Clock& clock);

    Answer MessageBox(const MessageBoxRequest& request) override;
    std::optional<std::filesystem::path> OpenFile(const FileDialogRequest& request) override;
    std::optional<std::filesystem::path> SaveFile(const FileDialogRequest& request) override;
    std::optional<std::filesystem::path> BrowseFolder(const FolderRequest& request) override;
    std::unique_ptr<ProgressWindow> OpenProgress(const Form* owner) override;
    std::unique_ptr<MessageWindow> CreateMessageWindow(const Form* owner) override;
    int ShowForm(Form& form, FormMode mode, const Form* owner) override;
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    Clock& GetClock() override { return m_clock; }

private:
    std::optional<std::filesystem::path> NextFile();

    ConsoleAnswers m_answers;
    std::ostream& m_err;
    SystemClock m_systemClock;
    Clock& m_clock;
};

// Without --yes a question gets its refusing answer: No, else Cancel, else the
// first button. With --yes: Yes, else OK, else Retry.
Answer ConsoleAnswer(MessageButtons buttons, bool yes);

} // namespace qv70
