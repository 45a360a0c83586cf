// The test UiPort: answers from its script, records every question, and fails
// loudly on anything it was not told to expect.
#include "about_dlg.h"
#include "long_operation.h"
#include "scripted_ui_port.h"

#include <gtest/gtest.h>

namespace qv70 {
namespace {

TEST(ScriptedUiPort, AnswersQuestionsInScriptOrderAndRecordsThem) {
    ScriptedUiPort ui;
    // The script is a queue of expected questions answered in turn; the nullopt folder plays a
    // browser the user cancelled.
    ui.ExpectMessage("Write file 'A.WAV'?", Answer::Yes);
    ui.ExpectOpenFile("/music/a.wav");
    ui.ExpectSaveFile(std::filesystem::path("/out/b"));
    ui.ExpectFolder(std::nullopt);

    EXPECT_EQ(AskYesNoCancel(ui, "Write file 'A.WAV'?"), Answer::Yes);
    EXPECT_EQ(ui.OpenFile({.defaultExt = "WAV", .filter = "WAV(*.WAV)|*.WAV||"}), "/music/a.wav");
    // The scripted /out/b comes back with .WAV added, because it has no extension.
    EXPECT_EQ(ui.SaveFile({.defaultExt = "WAV"}), "/out/b.WAV");
    EXPECT_EQ(ui.BrowseFolder({.title = "Select folder"}), std::nullopt);
    // Every scripted answer was used up.
    EXPECT_EQ(ui.Unanswered(), 0u);
    ASSERT_EQ(ui.Asked().size(), 4u);
    // The record keeps the whole request, including the No default and question icon
    // AskYesNoCancel asked with.
    EXPECT_EQ(ui.Asked()[0].message.defaultAnswer, Answer::No);
    EXPECT_EQ(ui.Asked()[0].message.icon, MessageIcon::Question);
    EXPECT_EQ(ui.Asked()[3].folder.title, "Select folder");
}

// A question with no script, different text, a different kind, or a scripted answer the box's
// buttons cannot give throws UnexpectedQuestion.
TEST(ScriptedUiPort, UnexpectedOrDifferentQuestionsFailTheTest) {
    {
        ScriptedUiPort ui;
        EXPECT_THROW(AskYesNo(ui, "Format OK?"), UnexpectedQuestion);
    }
    {
        ScriptedUiPort ui;
        ui.ExpectMessage("Format OK?", Answer::Yes);
        EXPECT_THROW(AskYesNo(ui, "Delete OK?"), UnexpectedQuestion);
    }
    {
        ScriptedUiPort ui;
        ui.ExpectOpenFile("/a.wav");
        EXPECT_THROW(ui.SaveFile({}), UnexpectedQuestion);
    }
    {
        ScriptedUiPort ui; // a button the box does not have
        ui.ExpectMessage("Format OK?", Answer::Cancel);
        EXPECT_THROW(AskYesNo(ui, "Format OK?"), UnexpectedQuestion);
    }
}

TEST(ScriptedUiPort, PlainMessagesAreRecordedAndNeedNoScriptUnlessOneIsExpected) {
    ScriptedUiPort ui;
    // A plain message with nothing scripted answers Ok; once a message is expected, a different
    // one throws but is still recorded.
    EXPECT_EQ(ShowMessage(ui, "File saved."), Answer::Ok);
    ui.ExpectMessage("Invalid file.", Answer::Ok);
    EXPECT_THROW(ShowMessage(ui, "Disk full.", MessageIcon::Stop), UnexpectedQuestion);
    EXPECT_EQ(ui.MessageTexts(), (std::vector<std::string>{"File saved.", "Disk full."}));
}

TEST(ScriptedUiPort, ProgressWindowsKeepTheirHistoryAndObeyTheCancelRule) {
    ScriptedUiPort ui;
    // Cancel is pressed at the second check of each progress window, counted per window; a press
    // while cancelling is off is counted in ignoredCancels and lost, so the first window never
    // cancels.
    ui.cancelAtCheck = 2;
    {
        auto progress = ui.OpenProgress(nullptr);
        EXPECT_TRUE(LongOperation::Running());
        progress->SetStatusText("Formatting");
        progress->SetRange(0, 100);
        progress->EnableCancel(false);
        EXPECT_FALSE(progress->PumpAndCheckCancelled());
        EXPECT_FALSE(progress->PumpAndCheckCancelled()); // pressed, but cancelling is off
        progress->EnableCancel(true);
        progress->SetPos(50);
        EXPECT_FALSE(progress->PumpAndCheckCancelled());
    }
    {
        auto progress = ui.OpenProgress(nullptr);
        progress->PumpAndCheckCancelled();
        EXPECT_TRUE(progress->PumpAndCheckCancelled());
        EXPECT_TRUE(progress->PumpAndCheckCancelled());
        EXPECT_TRUE(progress->IsCancelled());
    }
    EXPECT_FALSE(LongOperation::Running());
    ASSERT_EQ(ui.Progresses().size(), 2u);
    // Records outlive their windows, and open turns false when a window is destroyed.
    const ProgressRecord& first = *ui.Progresses()[0];
    EXPECT_FALSE(first.open);
    EXPECT_EQ(first.statusTexts, std::vector<std::string>{"Formatting"});
    EXPECT_EQ(first.positions, std::vector<int>{50});
    EXPECT_EQ(first.ignoredCancels, 1);
    EXPECT_FALSE(first.cancel.Cancelled());
    // The second window saw three checks; once cancelled it keeps reporting true.
    EXPECT_EQ(ui.Progresses()[1]->checks, 3);
}

TEST(ScriptedUiPort, PumpHookCanPressCancelAtAnyPoint) {
    ScriptedUiPort ui;
    // The hook runs at every check, so positions 10, 20 and 30 are set and the check after 30
    // cancels.
    ui.onPump = [](ProgressRecord& p) {
        if (!p.positions.empty() && p.positions.back() >= 30)
            ScriptedUiPort::PressCancel(p);
    };
    auto progress = ui.OpenProgress(nullptr);
    int pos = 0;
    while (!progress->PumpAndCheckCancelled())
        progress->SetPos(pos += 10);
    EXPECT_EQ(pos, 30);
}

TEST(ScriptedUiPort, FormsArePlayedByTheirActorAndMustEnd) {
    ScriptedUiPort ui;
    // The actor receives the form whose title the script names; a form it leaves running makes
    // ShowForm throw.
    ui.ExpectForm("Version Information QV70man", [](Form& f) { f.Click(CAboutDlg::IDOK_ABOUT); });
    CAboutDlg about;
    EXPECT_EQ(ui.ShowForm(about, FormMode::Modal, nullptr), kFormOk);

    ui.ExpectForm("Version Information QV70man", [](Form&) {});
    CAboutDlg left;
    EXPECT_THROW(ui.ShowForm(left, FormMode::Modal, nullptr), UnexpectedQuestion);
}

TEST(ScriptedUiPort, MessageWindowAndWaitCursorAreTracked) {
    ScriptedUiPort ui;
    {
        auto window = ui.CreateMessageWindow(nullptr);
        window->Show("Searching...");
        EXPECT_TRUE(ui.MessageWindows()[0]->visible);
        window->Show("");
        EXPECT_FALSE(ui.MessageWindows()[0]->visible);
        // The depth counts WaitCursor objects still alive, while uses counts how many were ever
        // made.
        WaitCursor wait(ui);
        EXPECT_EQ(ui.WaitCursorDepth(), 1);
    }
    EXPECT_EQ(ui.WaitCursorDepth(), 0);
    EXPECT_EQ(ui.WaitCursorUses(), 1);
    EXPECT_FALSE(ui.MessageWindows()[0]->open);
    // The record keeps every text shown, including the empty one that hid the window.
    EXPECT_EQ(ui.MessageWindows()[0]->texts, (std::vector<std::string>{"Searching...", ""}));
}

TEST(ScriptedUiPort, SleepsRunInVirtualTime) {
    ScriptedUiPort ui;
    // Each sleep only moves virtual time: 100 sleeps of 250 ms read as 25000 ms with no real
    // waiting.
    for (int i = 0; i < 100; ++i)
        ui.GetClock().SleepMs(250);
    EXPECT_EQ(ui.Time().NowMs(), 25000u);
}

} // namespace
} // namespace qv70
