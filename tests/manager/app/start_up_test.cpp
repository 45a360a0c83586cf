// Start-up and shut-down of the application object, through a recording
// shell and the scripted UiPort.
#include "qv70man_app.h"
#include "registered_message.h"
#include "scratch_dir.h"
#include "scripted_ui_port.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace qv70 {
namespace {

namespace fs = std::filesystem;

// Records each shell step in call order. The two flags let a test fail OLE or frame creation, and
// the shell command is recorded as "new" or "open" from what the command line gave.
class RecordingShell : public AppShell {
public:
    bool InitOle() override {
        calls.push_back("ole");
        return oleWorks;
    }
    bool CreateFrame() override {
        calls.push_back("frame");
        return frameWorks;
    }
    bool RunShellCommand(const CCommandLineInfo& info) override {
        calls.push_back(info.m_nShellCommand == CCommandLineInfo::ShellCommand::FileNew ? "new" : "open");
        return true;
    }
    void ShowMainWindow(const std::string& title) override { calls.push_back("show '" + title + "'"); }

    bool oleWorks = true;
    bool frameWorks = true;
    std::vector<std::string> calls;
};

// Each test gets fresh lock and temp roots inside its scratch folder. TearDown restores the global
// delete flag, which "-leave-cancelled" clears.
class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "lock");
        fs::create_directories(root / "tmp");
        places = {(root / "lock").string(), (root / "tmp").string()};
    }
    void TearDown() override { g_deleteIncompleteFiles = true; }
    // Where the application makes its working folder under the temp root.
    fs::path WorkingPath() const { return root / "tmp" / WorkingFolder::kFolderName; }

    test::ScratchDir scratch{QV70_TEST_TMP};
    fs::path root = scratch.Path();
    AppPlaces places;
    ScriptedUiPort ui;
    RecordingShell shell;
};

// Constructing the app makes it what TheApp() returns. The steps run in a fixed order, the working
// folder exists after start-up, the switch clears the delete flag, and the user is asked nothing.
TEST_F(StartUp, RunsItsStepsInOrderAndTitlesTheWindow) {
    CQV70manV2App app(ui, shell, places);
    EXPECT_EQ(TheApp(), &app);
    ASSERT_TRUE(app.InitInstance({"-leave-cancelled"}));
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"ole", "frame", "new", "show 'Sonorelay '"}));
    EXPECT_TRUE(fs::is_directory(WorkingPath()));
    EXPECT_FALSE(g_deleteIncompleteFiles);
    EXPECT_FALSE(app.m_testModeUnlocked) << "the Test Mode button stays hidden until a project unlocks it";
    EXPECT_TRUE(ui.Asked().empty());
}

// The second app uses the same places, so it meets the first one's lock. It touches neither its
// shell nor its UI, and its destruction leaves the first one's working folder in place.
TEST_F(StartUp, SecondInstanceEndsSilentlyWithoutAWindow) {
    CQV70manV2App first(ui, shell, places);
    ASSERT_TRUE(first.InitInstance({}));
    RecordingShell secondShell;
    ScriptedUiPort secondUi;
    {
        CQV70manV2App second(secondUi, secondShell, places);
        EXPECT_FALSE(second.InitInstance({}));
        EXPECT_TRUE(secondShell.calls.empty());
        EXPECT_TRUE(secondUi.Asked().empty());
    }
    // The second instance's end leaves the first one's working folder alone.
    EXPECT_TRUE(fs::is_directory(WorkingPath()));
}

// The temp root is a plain file, so no working folder can be made under it. Start-up ends before
// OLE, with no message.
TEST_F(StartUp, UnusableWorkingFolderEndsSilently) {
    std::ofstream(root / "not-a-folder") << "x";
    places.tempRoot = (root / "not-a-folder").string();
    CQV70manV2App app(ui, shell, places);
    EXPECT_FALSE(app.InitInstance({}));
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_TRUE(ui.Asked().empty());
}

// Failing OLE is the one failure here that is reported, with a Stop icon. Nothing after OLE is
// attempted.
TEST_F(StartUp, OleFailureIsReportedThenEnds) {
    shell.oleWorks = false;
    CQV70manV2App app(ui, shell, places);
    EXPECT_FALSE(app.InitInstance({}));
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"Failed to initialize OLE."});
    EXPECT_EQ(ui.Asked()[0].message.icon, MessageIcon::Stop);
    EXPECT_EQ(shell.calls, std::vector<std::string>{"ole"});
}

// Start-up stops after the frame step: no shell command runs and no window is shown.
TEST_F(StartUp, FrameFailureEndsTheProgram) {
    shell.frameWorks = false;
    CQV70manV2App app(ui, shell, places);
    EXPECT_FALSE(app.InitInstance({}));
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"ole", "frame"}));
}

// Any file argument turns the shell command into "open", even for a path that does not exist. Idle
// deletes only copies registered through MakeCopyPath. The stray file stays until ExitInstance
// removes the whole folder.
TEST_F(StartUp, IdleDeletesRegisteredCopiesAndExitRemovesTheFolder) {
    CQV70manV2App app(ui, shell, places);
    ASSERT_TRUE(app.InitInstance({"/tmp/x/QV70.CSV"}));
    EXPECT_EQ(shell.calls[2], "open");
    const auto copy = app.GetWorkingFolder().MakeCopyPath("CHIME.WAV");
    ASSERT_TRUE(copy);
    std::ofstream(*copy) << "data";
    std::ofstream(WorkingPath() / "stray.tmp") << "left by someone";
    EXPECT_FALSE(app.OnIdle(0));
    EXPECT_FALSE(fs::exists(*copy));
    EXPECT_TRUE(fs::exists(WorkingPath() / "stray.tmp")); // not registered: kept until exit
    app.ExitInstance();
    EXPECT_FALSE(fs::exists(WorkingPath()));
}

// Registering the same name returns the same identifier, and a different name returns a different
// one. All identifiers lie at or above the first registered value.
TEST(RegisteredMessage, SameNameSameIdentifierInTheReservedRange) {
    EXPECT_EQ(g_wmEnumerateSampleData, RegisterWindowMessage(kWmEnumerateSampleDataName));
    EXPECT_GE(g_wmEnumerateSampleData, kFirstRegisteredMessage);
    EXPECT_NE(RegisterWindowMessage("another"), g_wmEnumerateSampleData);
}

} // namespace
} // namespace qv70
