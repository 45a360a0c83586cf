// The command line's UiPort: --yes, file arguments, messages on stderr, and
// Ctrl+C as the Cancel button.
#include "console_ui_port.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

namespace qv70 {
namespace {

// Without --yes the answer is No where the box has No, otherwise Cancel, or Abort for
// AbortRetryIgnore; with --yes it is Ok, Yes or Retry.
TEST(ConsoleUiPort, AnswersEachButtonSetFromTheYesFlag) {
    struct Case {
        MessageButtons buttons;
        Answer withoutYes;
        Answer withYes;
    };
    const Case cases[] = {
        {MessageButtons::Ok, Answer::Ok, Answer::Ok},
        {MessageButtons::OkCancel, Answer::Cancel, Answer::Ok},
        {MessageButtons::YesNo, Answer::No, Answer::Yes},
        {MessageButtons::YesNoCancel, Answer::No, Answer::Yes},
        {MessageButtons::RetryCancel, Answer::Cancel, Answer::Retry},
        {MessageButtons::AbortRetryIgnore, Answer::Abort, Answer::Retry},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConsoleAnswer(c.buttons, false), c.withoutYes);
        EXPECT_EQ(ConsoleAnswer(c.buttons, true), c.withYes);
    }
}

TEST(ConsoleUiPort, PrintsMessagesAndQuestionsOnStandardError) {
    std::ostringstream err;
    VirtualClock clock;
    // Empty options mean no file arguments and no --yes, so the Yes/No question gets No.
    ConsoleUiPort ui({}, err, clock);
    ShowMessage(ui, "Disk full.", MessageIcon::Stop);
    EXPECT_FALSE(AskYesNo(ui, "Format OK?"));
    // Each text goes to the error stream on its own line; a question also shows the answer given
    // and how --yes would change it.
    EXPECT_EQ(err.str(), "Disk full.\nFormat OK? No (--yes answers Yes)\n");
}

TEST(ConsoleUiPort, FileDialogsTakeTheArgumentsInOrderThenCancel) {
    std::ostringstream err;
    VirtualClock clock;
    // The file arguments are used up one per file dialog, open or save alike, in the order listed.
    ConsoleUiPort ui({.files = {"/in/a.wav", "/out/b"}, .folder = "/samples"}, err, clock);
    EXPECT_EQ(ui.OpenFile({}), "/in/a.wav");
    // The default extension is added because /out/b has none.
    EXPECT_EQ(ui.SaveFile({.defaultExt = "WAV"}), "/out/b.WAV");
    // The list is used up, so the next file dialog answers as if cancelled.
    EXPECT_EQ(ui.OpenFile({}), std::nullopt);
    EXPECT_EQ(ui.BrowseFolder({}), "/samples");
}

TEST(ConsoleUiPort, InterruptCancelsOnlyWhileCancellingIsAllowed) {
    std::ostringstream err;
    VirtualClock clock;
    ConsoleUiPort ui({}, err, clock);
    auto progress = ui.OpenProgress(nullptr);
    progress->EnableCancel(false);
    // The interrupt arrives while cancelling is off; the port keeps it pending instead of dropping
    // it.
    std::raise(SIGINT);
    EXPECT_FALSE(progress->PumpAndCheckCancelled());
    progress->EnableCancel(true); // the pending interrupt takes effect now
    EXPECT_TRUE(progress->PumpAndCheckCancelled());
}

} // namespace
} // namespace qv70
