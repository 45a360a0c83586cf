// Wave files dropped on the slot rows' name fields, through the main view's
// model: a row of the programming panel takes the file into the project, a
// row of the unit panel writes it into the simulated unit's slot.
#include "long_operation.h"
#include "main_view_fixture.h"

#include <filesystem>
#include <functional>

namespace qv70::test {
namespace {

using namespace mainform;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Short names for the two panels whose rows take drops.
constexpr FormPanel kPc = FormPanel::Programming;
constexpr FormPanel kUnit = FormPanel::Unit;

// A valid file whose header carries a LIST chunk: it needs a clean copy.
std::string WaveWithList(const std::string& samples) {
    // The LIST chunk sits between "fmt " and "data". The "cleaned" case expects the project copy
    // to equal CanonicalWave of the same samples.
    return WaveBytes({{"fmt ", FmtBody()}, {"LIST", "INFOISFT"}, {"data", samples}});
}

// The project "P" with ONE.WAV in slot 1, opened.
std::string ProjectFile() {
    // Slot 1 names ONE.WAV and slots 2 to 4 are "(no file)". The project is named "P", which
    // matches the folder PROJECT/P, and the text ends with the byte 0x1A.
    std::string text = "QV-70series information file 9999\r\nModel:\r\nQV-70R\r\n"
                       "No.,FILENAME,size(KByte),time(sec),Interval,comment\r\n"
                       "1,ONE.WAV,1,1,(no repeat),\r\n";
    for (int slot = 2; slot <= 4; ++slot)
        text += std::to_string(slot) + ",(no file),0,0,(no repeat),\r\n";
    return text + "Project:\r\nP\r\nCreater:\r\nme\r\nExplanation:\r\n\x1A";
}

class SlotDropTest : public MainViewTest {
protected:
    SlotDropTest() { workingFolder.Prepare(); }

    // Each case calls this afresh after the previous case removed the folder, so every case starts
    // with ONE.WAV alone in slot 1.
    void OpenProject() {
        fs::create_directories(projectFolder);
        WriteFileBytes(projectFolder / "QV70.CSV", ProjectFile());
        WriteFileBytes(projectFolder / "ONE.WAV", Wave(1000));
        ASSERT_TRUE(document.OpenInformationFileAt(projectFolder / "QV70.CSV"));
    }
    // Writes into scratch and returns the path as a string, so a case can pass it straight into
    // its drop list.
    std::string File(const std::string& name, const std::string& bytes) {
        WriteFileBytes(scratch / name, bytes);
        return scratch / name;
    }
    bool DropOnRow(FormPanel panel, std::size_t row, const Strings& paths) {
        return view.Drop(CellId(panel, row, Column::FileName), paths);
    }
    std::string Shown(FormPanel panel, std::size_t row, Column column) const {
        return C(CellId(panel, row, column)).text;
    }

    const fs::path projectFolder = scratch / "PROJECT/P";
};

TEST_F(SlotDropTest, AFileDroppedOnAProjectRowEntersTheProject) {
    struct Case {
        const char* name;
        std::size_t row;
        std::function<Strings()> dropped; // makes the files
        std::function<void()> answers;
        Strings messages;         // every message box, in order
        const char* shown;        // the row's name afterwards
        const char* project;      // the file expected in the project, or nullptr
        std::string projectBytes; // its bytes
        const char* kb = nullptr; // the row's size texts, when they matter
        const char* sec = nullptr;
    };
    const std::string samples = Samples(88200);
    // Fields in order: name, row, files, scripted answers, messages, shown name, project file, its
    // bytes, KB, seconds. In the 88,244-byte case, 88,244 / 1024 is about 86.2 yet the row shows
    // "87". Only NEWS.WAV may enter the project; MORE.WAV must not.
    const Case cases[] = {
        {"an empty project name: nothing else happens",
         1,
         [this] {
             EXPECT_TRUE(view.Type(PanelId(kPc, kProjectName), ""));
             return Strings{File("TWO.WAV", Wave(10))};
         },
         nullptr,
         {"Input project name."},
         "(no file)",
         nullptr,
         ""},
        {"not a wave file",
         1,
         [this] { return Strings{File("BAD.WAV", "RIFF....")}; },
         nullptr,
         {"Invalid file."},
         "(no file)",
         nullptr,
         ""},
        {"a folder",
         1,
         [this] {
             fs::create_directory(scratch / "DIR.WAV");
             return Strings{scratch / "DIR.WAV"};
         },
         nullptr,
         {"Invalid file."},
         "(no file)",
         nullptr,
         ""},
        {"another row's name in another case",
         1,
         [this] { return Strings{File("one.wav", Wave(10))}; },
         [this] { ui.ExpectMessage("Save file 'one.wav'?", Answer::Yes); },
         {"Save file 'one.wav'?", "Failed to write. Files duplicated."},
         "(no file)",
         nullptr,
         ""},
        {"declined",
         1,
         [this] { return Strings{File("TWO.WAV", Wave(10))}; },
         [this] { ui.ExpectMessage("Save file 'TWO.WAV'?", Answer::No); },
         {"Save file 'TWO.WAV'?"},
         "(no file)",
         nullptr,
         ""},
        {"the same name on its own row is copied again",
         0,
         [this] { return Strings{File("ONE.WAV", Wave(5000))}; },
         [this] { ui.ExpectMessage("Save file 'ONE.WAV'?", Answer::Yes); },
         {"Save file 'ONE.WAV'?"},
         "ONE.WAV",
         "ONE.WAV",
         Wave(5000),
         "5",
         "1"},
        {"a file of the project folder is measured, not copied",
         2,
         [this] {
             WriteFileBytes(projectFolder / "HERE.WAV", Wave(200000));
             return Strings{projectFolder / "HERE.WAV"};
         },
         [this] { ui.ExpectMessage("Save file 'HERE.WAV'?", Answer::Yes); },
         {"Save file 'HERE.WAV'?"},
         "HERE.WAV",
         "HERE.WAV",
         Wave(200000),
         "196",
         "3"},
        {"88,244 bytes are 87 KB and 2 seconds; only the first of two files",
         3,
         [&, this] {
             return Strings{File("NEWS.WAV", CanonicalWave(samples)), File("MORE.WAV", Wave(10))};
         },
         [this] { ui.ExpectMessage("Save file 'NEWS.WAV'?", Answer::Yes); },
         {"Save file 'NEWS.WAV'?"},
         "NEWS.WAV",
         "NEWS.WAV",
         CanonicalWave(samples),
         "87",
         "2"},
        {"a file with extra header matter arrives cleaned",
         1,
         [&, this] { return Strings{File("LISTED.WAV", WaveWithList(samples))}; },
         [this] { ui.ExpectMessage("Save file 'LISTED.WAV'?", Answer::Yes); },
         {"Save file 'LISTED.WAV'?"},
         "LISTED.WAV",
         "LISTED.WAV",
         CanonicalWave(samples),
         "87",
         "2"},
    };
    // The unit is plugged once. Each case then gets a fresh scripted UI and reopens the project,
    // so its messages and files start empty.
    PlugAndOpen({"model=QV-70R id=0"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui = ScriptedUiPort();
        OpenProject();
        const Strings paths = c.dropped();
        if (c.answers)
            c.answers();
        // Drop returns true even when it ends in a refusal message, so the outcome is judged by
        // the messages, the row and the files.
        EXPECT_TRUE(DropOnRow(kPc, c.row, paths));
        EXPECT_EQ(ui.Unanswered(), 0u);
        EXPECT_EQ(ui.MessageTexts(), c.messages);
        EXPECT_EQ(Shown(kPc, c.row, Column::FileName), c.shown);
        if (c.project) {
            EXPECT_EQ(ReadFileBytes(projectFolder / c.project), c.projectBytes);
        }
        if (c.kb) {
            EXPECT_EQ(Shown(kPc, c.row, Column::SizeKb), c.kb);
            EXPECT_EQ(Shown(kPc, c.row, Column::SizeSec), c.sec);
        }
        // Apart from the expected project file, no dropped file may appear in the project folder.
        // This catches MORE.WAV and every refused case.
        for (const std::string& path : paths)
            if (!c.project || fs::path(path).filename() != c.project) {
                EXPECT_FALSE(fs::exists(projectFolder / fs::path(path).filename())) << path;
            }
        // Row 0 must keep ONE.WAV unless the case itself dropped on row 0.
        EXPECT_EQ(Shown(kPc, 0, Column::FileName), c.row == 0 ? c.shown : "ONE.WAV");
        fs::remove_all(projectFolder);
        fs::remove_all(scratch / "DIR.WAV");
    }
}

// Without a saved project there is no folder for the file: a cancelled save
// ends the drop before anything is copied.
TEST_F(SlotDropTest, AProjectWithoutItsInformationFileIsSavedFirstOrTheDropEnds) {
    PlugAndOpen({"model=QV-70R id=0"});
    const fs::path root = scratch / "PROJECT";
    ASSERT_TRUE(view.Type(PanelId(kPc, kProjectName), "P"));
    const std::string wave = File("TWO.WAV", Wave(10));

    // nullopt answers the save dialog as cancelled. The drop still returns true but shows no
    // message and copies nothing.
    ui.ExpectSaveFile(std::nullopt);
    EXPECT_TRUE(DropOnRow(kPc, 1, {wave}));
    EXPECT_EQ(ui.Unanswered(), 0u);
    EXPECT_TRUE(ui.MessageTexts().empty());
    EXPECT_FALSE(fs::exists(root / "TWO.WAV"));
    EXPECT_EQ(Shown(kPc, 1, Column::FileName), "(no file)");

    // The folder must exist before the dialog returns a path inside it. The drop then saves,
    // confirms, asks, and copies into PROJECT/P rather than PROJECT.
    fs::create_directories(projectFolder);
    ui.ExpectSaveFile(projectFolder / "QV70.CSV");
    ui.ExpectMessage("File saved.", Answer::Ok);
    ui.ExpectMessage("Save file 'TWO.WAV'?", Answer::Yes);
    EXPECT_TRUE(DropOnRow(kPc, 1, {wave}));
    EXPECT_EQ(ui.Unanswered(), 0u);
    EXPECT_EQ(ReadFileBytes(projectFolder / "TWO.WAV"), Wave(10));
    EXPECT_FALSE(fs::exists(root / "TWO.WAV"));
    EXPECT_EQ(Shown(kPc, 1, Column::FileName), "TWO.WAV");

    // Saved now: the next drop asks no save.
    ui.ExpectMessage("Save file 'TWO.WAV'?", Answer::Yes);
    // Row 1 already holds TWO.WAV, so another TWO.WAV on row 2 is a duplicate. Only the last
    // message is checked.
    EXPECT_TRUE(DropOnRow(kPc, 2, {File("TWO.WAV", Wave(20))}));
    EXPECT_EQ(ui.MessageTexts().back(), "Failed to write. Files duplicated.");
}

TEST_F(SlotDropTest, AFileDroppedOnAUnitRowIsWrittenIntoThatSlot) {
    PlugAndOpen({"model=QV-70R id=0"});
    ASSERT_TRUE(view.Click(SlotButtonId(0))); // the drop's row counts, not the selection
    const std::string samples = Samples(88200);
    ui.ExpectMessage("Write file 'NEWS.WAV'?", Answer::Yes);
    // Only the first of the two dropped files is written, and the unit's QV70.CSV is expected to
    // name it.
    EXPECT_TRUE(DropOnRow(kUnit, 2, {File("NEWS.WAV", CanonicalWave(samples)), File("MORE.WAV", Wave(10))}));
    EXPECT_EQ(ui.Unanswered(), 0u);
    EXPECT_EQ(UnitFile(0, "NEWS.WAV"), CanonicalWave(samples));
    EXPECT_FALSE(UnitFile(0, "MORE.WAV"));
    EXPECT_EQ(Shown(kUnit, 2, Column::FileName), "NEWS.WAV");
    EXPECT_EQ(Shown(kUnit, 2, Column::SizeSec), "2");
    EXPECT_NE(UnitFile(0, "QV70.CSV").value_or("").find("NEWS.WAV"), std::string::npos);
}

TEST_F(SlotDropTest, ARefusedUnitDropAsksNothingAndKeepsTheSlotsFile) {
    // The files are put on the unit before Open, so the view shows OLD.WAV in row 0 from the
    // start.
    Plug({"model=QV-70R id=0"});
    ASSERT_EQ(PutUnitFile(0, "OLD.WAV", Wave(1000)), ERROR_SUCCESS);
    ASSERT_EQ(PutUnitFile(0, "OTHER.WAV", Wave(1000)), ERROR_SUCCESS);
    view.Open();
    ASSERT_EQ(Shown(kUnit, 0, Column::FileName), "OLD.WAV");
    struct Case {
        const char* file;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"BAD.WAV", "RIFF....", "Invalid file."},
        {"other.wav", Wave(10), "Failed to write. Files duplicated."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ui = ScriptedUiPort();
        EXPECT_TRUE(DropOnRow(kUnit, 0, {File(c.file, c.bytes)}));
        EXPECT_EQ(ui.MessageTexts(), Strings{c.message});
        EXPECT_EQ(UnitFile(0, "OLD.WAV"), Wave(1000));
        EXPECT_EQ(Shown(kUnit, 0, Column::FileName), "OLD.WAV");
    }
}

TEST_F(SlotDropTest, NoDropIsTakenWhileALongOperationRunsOrOnAnUnusedRow) {
    Plug({"model=MC-70QV id=0"});
    view.Open();
    OpenProject();
    const std::string wave = File("NEWS.WAV", Wave(10));
    {
        LongOperation transfer;
        for (FormPanel panel : {kUnit, kPc}) {
            EXPECT_FALSE(view.CanDrop(CellId(panel, 1, Column::FileName)));
            EXPECT_FALSE(DropOnRow(panel, 1, {wave}));
        }
    }
    // Row 4 is no slot of the MC-70QV.
    EXPECT_FALSE(DropOnRow(kUnit, 3, {wave}));
    // None of the refused drops asked any question, and neither the unit nor the project received
    // the file.
    EXPECT_TRUE(ui.Asked().empty());
    EXPECT_FALSE(UnitFile(0, "NEWS.WAV"));
    EXPECT_FALSE(fs::exists(projectFolder / "NEWS.WAV"));
    EXPECT_TRUE(view.CanDrop(CellId(kUnit, 1, Column::FileName)));
}

} // namespace
} // namespace qv70::test
