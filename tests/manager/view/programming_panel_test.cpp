// The programming panel's buttons and the document's File commands through
// the main view's model: each runs its operation, then moves the values into
// the controls and, where the project or the unit may have changed, sets the
// transfer buttons again. Also the texts' code page at the controls and the
// "<<" refusal for a card smaller than the project.
#include "main_view_fixture.h"
#include "scoped_env.h"

#include <filesystem>
#include <functional>

namespace qv70::test {
namespace {

using namespace mainform;
namespace fs = std::filesystem;

// This is short for the programming panel in control identifiers.
constexpr FormPanel kPc = FormPanel::Programming;

// A project's information file in the PC form, with `name` as project name
// and `first` in slot 1 (a comment "first").
std::string ProjectFile(const std::string& name, const std::string& first,
                        const std::string& comment = "first") {
    // This builds a CRLF-separated information file. It has the header, the model section and the
    // column titles, then four slot lines with only slot 1 filled. The project, creator and
    // explanation sections end it. For example, ("P", "ONE.WAV") gives the slot line
    // "1,ONE.WAV,1,1,(no repeat),first".
    std::string text = "QV-70series information file 9999\r\nModel:\r\nQV-70R\r\n"
                       "No.,FILENAME,size(KByte),time(sec),Interval,comment\r\n";
    text += "1," + first + ",1,1,(no repeat)," + comment + "\r\n";
    for (int slot = 2; slot <= 4; ++slot)
        text += std::to_string(slot) + ",(no file),0,0,(no repeat),\r\n";
    return text + "Project:\r\n" + name + "\r\nCreater:\r\nme\r\nExplanation:\r\n\x1A";
}

// A count of zero or less gives an empty string.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

class ProgrammingPanelTest : public MainViewTest {
protected:
    // Each test starts with a project P whose information file names ONE.WAV, with that wave
    // beside it. TWO.WAV sits outside the project, in the scratch folder, for the Enter case to
    // copy in. projectFolder is already built here, because members are initialized before the
    // constructor body.
    ProgrammingPanelTest() {
        fs::create_directories(projectFolder);
        WriteFileBytes(projectFolder / "QV70.CSV", ProjectFile("P", "ONE.WAV"));
        WriteFileBytes(projectFolder / "ONE.WAV", Wave(1000));
        WriteFileBytes(scratch / "TWO.WAV", Wave(2000));
    }

    // Controls that no longer show the panel, and transfer buttons in no
    // state the rule gives for a connected unit of the panel's model.
    void MakeControlsStale() {
        // These texts and disabled buttons cannot come from any refresh. A command that refreshes
        // must overwrite them, and one that does not leaves "stale" visible.
        view.Controls().SetText(PanelId(kPc, kProjectName), "stale");
        view.Controls().SetText(CellId(kPc, 0, Column::FileName), "stale");
        view.Controls().SetText(PanelId(kPc, kFreeKb), "stale");
        view.Controls().Enable(kToUnit, false);
        view.Controls().Enable(kFromUnit, false);
    }

    const fs::path projectFolder = scratch / "PROJECT/P";
};

// Each case connects a unit of the panel's model, runs its setup, and makes the controls stale. It
// then runs one command. slot1Shown is what row 0 must show afterwards, with "stale" meaning the
// command does no refresh. transferButtonsFollow expects both transfer buttons re-enabled.
TEST_F(ProgrammingPanelTest, EachCommandRunsItsOperationAndItsRefresh) {
    struct Case {
        const char* name;
        std::function<void()> before; // the project and the user's answers
        std::function<void()> command;
        const char* slot1Shown;
        bool transferButtonsFollow;
        std::function<void()> check;
    };
    // This returns an action that clicks id, so cases can hold clicks the same way as direct
    // document calls.
    const auto click = [this](int id) { return [this, id] { ASSERT_TRUE(view.Click(id)); }; };
    // This opens the project directly, with no dialog, for cases that need an opened project.
    const auto opened = [this] { ASSERT_TRUE(document.OpenInformationFileAt(projectFolder / "QV70.CSV")); };
    const auto csv = [this] { return ReadFileBytes(projectFolder / "QV70.CSV"); };
    const Case cases[] = {
        {"Open", [this] { ui.ExpectOpenFile(projectFolder / "QV70.CSV"); }, click(kOpen), "ONE.WAV", true,
         [this] { EXPECT_EQ(document.InfoFilePath(), projectFolder / "QV70.CSV"); }},
        {"Enter",
         [this] {
             // Enter on a new project asks where to save the information file, then which wave to
             // add to the selected row 1, then confirms the copy.
             ASSERT_TRUE(view.Type(PanelId(kPc, kProjectName), "P"));
             ASSERT_TRUE(view.Click(SlotButtonId(1)));
             ui.ExpectSaveFile(projectFolder / "QV70.CSV");
             ui.ExpectOpenFile(scratch / "TWO.WAV");
             ui.ExpectMessage("Save file 'TWO.WAV'?", Answer::Yes);
         },
         click(kEnter), "(no file)", true,
         [this] {
             EXPECT_EQ(C(CellId(kPc, 1, Column::FileName)).text, "TWO.WAV");
             EXPECT_EQ(ReadFileBytes(projectFolder / "TWO.WAV"), Wave(2000));
         }},
        {"Delete",
         [=, this] {
             opened();
             ASSERT_TRUE(view.Click(SlotButtonId(0)));
             ui.ExpectMessage("Delete file 'ONE.WAV'. OK?", Answer::Yes);
             ui.ExpectSaveFile(projectFolder / "QV70.CSV");
         },
         click(kDelete), "(no file)", true,
         [=, this] {
             EXPECT_FALSE(fs::exists(projectFolder / "ONE.WAV"));
             EXPECT_NE(csv().find("1,(no file),0,0"), std::string::npos);
         }},
        {"Save",
         [=, this] {
             opened();
             ASSERT_TRUE(view.Type(PanelId(kPc, kCreator), "someone"));
             ui.ExpectSaveFile(projectFolder / "QV70.CSV");
         },
         click(kSave), "ONE.WAV", false, [=, this] { EXPECT_NE(csv().find("someone"), std::string::npos); }},
        {"File New", opened, [this] { document.OnFileNew(); }, "(no file)", true,
         [this] {
             EXPECT_EQ(document.InfoFilePath(), "");
             EXPECT_EQ(document.PreviousProjectFolder(), "");
         }},
        {"File Open", [this] { ui.ExpectOpenFile(projectFolder / "QV70.CSV"); },
         [this] { document.OnFileOpen(); }, "ONE.WAV", true, nullptr},
        {"File Save of an opened project: no dialog",
         [=, this] {
             opened();
             ASSERT_TRUE(view.Type(PanelId(kPc, kCreator), "someone"));
         },
         [this] { EXPECT_TRUE(document.OnFileSave()); }, "stale", false,
         [=, this] { EXPECT_NE(csv().find("someone"), std::string::npos); }},
        {"File Save As",
         [=, this] {
             opened();
             ui.ExpectSaveFile(projectFolder / "QV70.CSV");
         },
         [this] { EXPECT_TRUE(document.OnFileSaveAs()); }, "stale", false, nullptr},
    };
    // Nothing of the previous case carries over into the next one. The loop unplugs the unit,
    // starts a new document, and rewrites both files, because Delete and Save change them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plug({"model=QV-70R id=0"});
        view.Open();
        ASSERT_TRUE(view.Click(kConnect));
        ASSERT_EQ(view.ProgrammingPanel().model, "QV-70R");
        c.before();
        MakeControlsStale();
        c.command();
        EXPECT_EQ(ui.Unanswered(), 0u);
        EXPECT_EQ(C(CellId(kPc, 0, Column::FileName)).text, c.slot1Shown);
        // A refreshed panel shows its own project name. It shows free kilobytes as
        // RemainingCapacity() / 1024, rounded down, so 16629760 bytes would show "16240".
        if (std::string(c.slot1Shown) != "stale") {
            EXPECT_EQ(C(PanelId(kPc, kProjectName)).text, view.ProgrammingPanel().projectName);
            EXPECT_EQ(C(PanelId(kPc, kFreeKb)).text, std::to_string(view.RemainingCapacity() / 1024));
        }
        if (c.transferButtonsFollow) {
            EXPECT_TRUE(C(kToUnit).enabled);
            EXPECT_TRUE(C(kFromUnit).enabled);
        }
        if (c.check)
            c.check();
        UnplugPort(ports.back());
        document.OnFileNew();
        WriteFileBytes(projectFolder / "QV70.CSV", ProjectFile("P", "ONE.WAV"));
        WriteFileBytes(projectFolder / "ONE.WAV", Wave(1000));
    }
}

// Opening a project named "TEST MODE", with no unit plugged, sets the shared unlocked flag. It
// shows the test-mode button and enables both transfer buttons.
TEST_F(ProgrammingPanelTest, OpenUnlocksTestModeAndTheTransferButtons) {
    WriteFileBytes(projectFolder / "QV70.CSV", ProjectFile("TEST MODE", "(no file)"));
    view.Open(); // no unit
    ASSERT_FALSE(C(kTestMode).visible);
    ui.ExpectOpenFile(projectFolder / "QV70.CSV");
    ASSERT_TRUE(view.Click(kOpen));
    EXPECT_TRUE(unlocked);
    EXPECT_TRUE(C(kTestMode).visible);
    EXPECT_TRUE(C(kToUnit).enabled);
    EXPECT_TRUE(C(kFromUnit).enabled);
}

// After one good Open, a file that is not an information file gets "Error". The panel contents,
// the project folder and the shown row 0 stay exactly as the good Open left them.
TEST_F(ProgrammingPanelTest, AnOpenThatFailsChangesNothing) {
    ui.ExpectOpenFile(projectFolder / "QV70.CSV");
    ASSERT_TRUE(view.Click(kOpen));
    const PanelContent before = view.ProgrammingPanel();
    const std::string folder = document.ProjectFolder();
    WriteFileBytes(scratch / "OTHER.CSV", "not an information file\r\n");
    ui.ExpectOpenFile(scratch / "OTHER.CSV");
    ui.ExpectMessage("Error", Answer::Ok);
    ASSERT_TRUE(view.Click(kOpen));
    EXPECT_EQ(ui.Unanswered(), 0u);
    EXPECT_EQ(view.ProgrammingPanel(), before);
    EXPECT_EQ(document.ProjectFolder(), folder);
    EXPECT_EQ(C(CellId(kPc, 0, Column::FileName)).text, "ONE.WAV");
}

// BIG.WAV is 20u << 20 = 20971520 bytes. That leaves room in the 32 MB class but not in the 16 MB
// one, which shows "Insufficient" and disables To Unit.
TEST_F(ProgrammingPanelTest, CardSizeChoiceSetsTheTransferButtons) {
    Plug({"model=QV-70A id=0 size=32"});
    view.Open();
    ASSERT_EQ(view.ProgrammingPanel().model, "QV-70A");
    WriteFileBytes(document.ProjectFolder() + "/BIG.WAV", "");
    fs::resize_file(document.ProjectFolder() + "/BIG.WAV", 20u << 20);
    view.ProgrammingPanel().rows[0].fileName = "BIG.WAV";
    ASSERT_TRUE(view.Click(kCapacity32));
    EXPECT_TRUE(C(kToUnit).enabled);
    ASSERT_TRUE(view.Click(kCapacity16));
    EXPECT_EQ(C(PanelId(kPc, kFreeKb)).text, "Insufficient");
    EXPECT_FALSE(C(kToUnit).enabled);
}

TEST_F(ProgrammingPanelTest, TransferOfAProjectLargerThanTheCardIsRefusedBeforeAnyFormat) {
    // A 16 MB card with "32 MB or more" chosen: the size class leaves room,
    // the card does not.
    Plug({"model=QV-70A id=0 size=16"});
    // This file on the card shows whether anything was formatted.
    ASSERT_EQ(PutUnitFile(0, "KEEP.WAV", Wave(1000)), ERROR_SUCCESS);
    view.Open();
    WriteFileBytes(document.ProjectFolder() + "/BIG.WAV", "");
    fs::resize_file(document.ProjectFolder() + "/BIG.WAV", 20u << 20);
    view.ProgrammingPanel().rows[0].fileName = "BIG.WAV";
    ASSERT_TRUE(view.Click(kCapacity32));
    ASSERT_NE(view.RemainingCapacity(), kInsufficientCapacity);
    ASSERT_TRUE(C(kToUnit).enabled);
    ui.ExpectMessage("Disk full.", Answer::Ok);
    ASSERT_TRUE(view.Click(kToUnit));
    EXPECT_EQ(ui.Unanswered(), 0u);
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"Disk full."}) << "no format question";
    EXPECT_TRUE(UnitFile(0, "KEEP.WAV")) << "the card was not formatted";
}

// A Windows-1252 project: what the controls show is Unicode; an edit of one
// field leaves the other fields' bytes as the file had them.
TEST_F(ProgrammingPanelTest, Cp1252TextsCrossTheControlsAndSurviveAnEditOfAnotherField) {
    // The variable is removed for this test, so the code page used is the one the code falls back
    // to without it.
    const ScopedEnv codePage("QV70_ANSI_CODEPAGE", std::nullopt);
    WriteFileBytes(projectFolder / "QV70.CSV", ProjectFile("Caf\xE9", "ONE.WAV", "r\xE9sum\xE9 \x80"));
    const fs::path& folder = projectFolder;
    view.Open();
    ui.ExpectOpenFile(folder / "QV70.CSV");
    ASSERT_TRUE(view.Click(kOpen));
    EXPECT_EQ(C(PanelId(kPc, kProjectName)).text, "Caf\xC3\xA9");
    EXPECT_EQ(C(CellId(kPc, 0, Column::Comment)).text, "r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC");

    // Only the creator is typed. The save must store it in the code page and write the other
    // fields back with the file's own bytes.
    ASSERT_TRUE(view.Type(PanelId(kPc, kCreator), "Ren\xC3\xA9"));
    EXPECT_TRUE(document.OnFileSave());
    const std::string saved = ReadFileBytes(folder / "QV70.CSV");
    EXPECT_NE(saved.find("\r\nCaf\xE9\r\n"), std::string::npos);
    EXPECT_NE(saved.find(",r\xE9sum\xE9 \x80\r\n"), std::string::npos);
    EXPECT_NE(saved.find("\r\nRen\xE9\r\n"), std::string::npos) << "typed text is stored in the code page";
    EXPECT_EQ(saved.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(ProgrammingPanelTest, TypedTextIsCutAt128AnsiCharactersNeverInsideOne) {
    struct Case {
        const char* codePage;
        std::string typed;
        std::string stored;
        std::string shown;
    };
    // Typed text is converted to the code page and cut at 128 bytes, never splitting a character.
    // In the first case, 130 characters become 128 single bytes, and the control shows the 128
    // kept. In the second, a character whose two bytes would fill bytes 128 and 129 is dropped
    // whole, leaving 127. In the third, with one less in front, it fits exactly at 128.
    const Case cases[] = {
        // 130 characters of two UTF-8 bytes each: 128 of them stay.
        {"1252", Repeat("\xC3\xA9", 130), std::string(128, '\xE9'), Repeat("\xC3\xA9", 128)},
        // A double-byte character that would be the 128th and 129th byte goes whole.
        {"SHIFT_JIS", std::string(127, 'e') + "\xE6\x97\xA5", std::string(127, 'e'), std::string(127, 'e')},
        {"SHIFT_JIS", std::string(126, 'e') + "\xE6\x97\xA5", std::string(126, 'e') + "\x93\xFA",
         std::string(126, 'e') + "\xE6\x97\xA5"},
    };
    view.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        // The variable is set only for this case and goes back when the iteration ends.
        const ScopedEnv codePage("QV70_ANSI_CODEPAGE", std::string(c.codePage));
        // The project name and a row comment follow the same limit. Both must show the cut text
        // and store the cut bytes.
        for (int id : {PanelId(kPc, kProjectName), CellId(kPc, 2, Column::Comment)}) {
            ASSERT_TRUE(view.Type(id, c.typed));
            EXPECT_EQ(C(id).text, c.shown);
        }
        EXPECT_EQ(view.ProgrammingPanel().projectName, c.stored);
        EXPECT_EQ(view.ProgrammingPanel().rows[2].comment, c.stored);
    }
}

} // namespace
} // namespace qv70::test
