// The main view's transfers (Read, Write, a dropped file) and the document's
// project write and backup, against the recording device with the scripted
// UiPort answering as the user.
#include "cqvusb_fixture.h"

#include "document_view.h"
#include "qv70man_doc.h"
#include "scratch_files.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace qv70::test {
namespace {

namespace fs = std::filesystem;

using Strings = std::vector<std::string>;

// Exact match against whole log entries only, so a check must spell out the complete recorded
// call, arguments included.
bool Logged(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

bool LoggedPrefix(const std::vector<std::string>& log, const std::string& prefix) {
    // `rfind(prefix, 0) == 0` is a starts-with test: only a match at position 0 counts. So a
    // prefix such as "DeleteFile" catches that call whatever its arguments, and an empty log never
    // matches.
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// Base for the view tests. It keeps the recording device and the unit panel in step, so each test
// starts from what a connect would have shown.
class ViewTransferTest : public CQVUsbTest {
protected:
    // The unit as the panel shows it after a connect.
    void ShowUnitFile(WORD slot, const std::string& name, const std::string& bytes) {
        // Placing the file on the device is unconditional. The panel row is set only for slots
        // below kSlotCount, so the information file in slot 4 can be put on the device without
        // touching a panel row.
        device.slots[slot] = RecordingDevice::UnitFile{name, bytes};
        if (slot < kSlotCount)
            context.unitPanel.rows[slot].fileName = name;
    }
    // The information file counts as rewritten only when this exact open-for-write call was
    // logged. Tests that clear the log first see only the rewrite from the call under test.
    bool InfoFileRewritten() const { return Logged(device.log, "OpenFileForWrite(0,QV70.CSV)"); }
};

// ------------------------------------------------------------- Read

class ReadSlotToPcTest : public ViewTransferTest {};

// The save dialog is seeded from the unit's row (name, WAV extension, the given start folder,
// overwrite prompt). The bytes read back must equal the slot's data exactly, and the first
// progress status names the file.
TEST_F(ReadSlotToPcTest, TheShownFileArrivesUnderTheChosenName) {
    const std::string data = CanonicalWave(40000);
    ShowUnitFile(1, "SIGN.WAV", data);
    const std::string target = scratch / "copy.wav";
    ui.ExpectSaveFile(target);
    CQVUsb::ReadSlotToPc(1, scratch.Path());

    // Exactly one request means no message box came, neither before nor after the dialog.
    ASSERT_EQ(ui.Asked().size(), 1u);
    const FileDialogRequest& dialog = ui.Asked()[0].file;
    EXPECT_EQ(dialog.fileName, "SIGN.WAV");
    EXPECT_EQ(dialog.defaultExt, "WAV");
    EXPECT_EQ(dialog.startFolder, scratch.Path());
    EXPECT_TRUE(dialog.overwritePrompt);
    EXPECT_TRUE(dialog.hideReadOnly);
    // Compared with == inside EXPECT_TRUE, so a mismatch reports only false instead of printing
    // both 40000-byte strings.
    EXPECT_TRUE(ReadFileBytes(target) == data);
    EXPECT_EQ(ui.Progresses().at(0)->statusTexts.at(0), "Reading SIGN.WAV");
}

TEST_F(ReadSlotToPcTest, NothingToReadAsksNothing) {
    struct Case {
        DWORD slot;
        const char* message; // nullptr: no box at all
    };
    // Slot 0 has no file in this fixture and gets the "does not exist" box. Slots 4 and 7 end with
    // no box at all, and no case reaches the device.
    for (const Case& c : {Case{0, "File does not exist."}, Case{4, nullptr}, Case{7, nullptr}}) {
        CQVUsb::ReadSlotToPc(c.slot, scratch.Path());
        EXPECT_EQ(ui.MessageTexts(), c.message ? Strings{c.message} : Strings{}) << c.slot;
        EXPECT_TRUE(device.log.empty());
        // A fresh scripted port per case keeps one case's recorded boxes out of the next case's
        // comparison.
        ui = ScriptedUiPort();
    }
}

// The second read call on the device fails after the user chose an existing file. That file must
// keep its old contents, and no scratch file may be left beside it.
TEST_F(ReadSlotToPcTest, AFailedReadKeepsAnExistingFileWhole) {
    ShowUnitFile(2, "B.WAV", CanonicalWave(40000));
    const std::string target = MakeFile("keep.wav", "the user's older file");
    device.failReadAtCall = 2;
    ui.ExpectSaveFile(target);
    ui.ExpectMessage("Error occurred during writing.", Answer::Ok);
    CQVUsb::ReadSlotToPc(2, scratch.Path());
    // The error box uses the Stop icon, and it is the last thing asked.
    EXPECT_EQ(ui.Asked().back().message.icon, MessageIcon::Stop);
    EXPECT_EQ(ReadFileBytes(target), "the user's older file");
    EXPECT_EQ(ScratchFilesBeside(target), std::vector<std::string>{});
    // A GetStatus call must still appear in the log after the failed read.
    EXPECT_TRUE(Logged(device.log, "GetStatus"));
}

// Cancelling at the first progress check ends without any box. The chosen target is never created,
// and nothing is left beside it.
TEST_F(ReadSlotToPcTest, ACancelledReadIsSilentAndLeavesNoFile) {
    ShowUnitFile(0, "A.WAV", CanonicalWave(50000));
    ui.cancelAtCheck = 1;
    const std::string target = scratch / "a.wav";
    ui.ExpectSaveFile(target);
    CQVUsb::ReadSlotToPc(0, scratch.Path());
    EXPECT_TRUE(ui.MessageTexts().empty());
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(ScratchFilesBeside(target), std::vector<std::string>{});
}

// ------------------------------------------------------------- Write

class WriteSlotTest : public ViewTransferTest {
protected:
    // Every write test starts with an information file holding "old" in slot 4, so a rewrite shows
    // up as changed data.
    WriteSlotTest() { device.slots[4] = RecordingDevice::UnitFile{"QV70.CSV", "old"}; }
};

// The full accepted path: open dialog, write question, data in slot 2, the panel row updated, and
// the information file rewritten to name the new file.
TEST_F(WriteSlotTest, AChosenFileIsCheckedConfirmedWrittenAndListed) {
    const std::string data = CanonicalWave(20000);
    const std::string path = MakeFile("NEW.WAV", data);
    ui.ExpectOpenFile(path);
    ui.ExpectMessage("Write file 'NEW.WAV'?", Answer::Yes);
    CQVUsb::WriteSlot(2, scratch.Path());

    const FileDialogRequest& dialog = ui.Asked().at(0).file;
    EXPECT_EQ(dialog.defaultExt, "WAV");
    // MFC-style filter string: pairs separated by '|' and ended by "||".
    EXPECT_EQ(dialog.fileName, "*.WAV");
    EXPECT_EQ(dialog.filter, "WAV(*.WAV)|*.WAV|ALL(*.*)|*.*||");
    EXPECT_EQ(dialog.startFolder, scratch.Path());
    const MessageBoxRequest& question = ui.Asked().at(1).message;
    // The question offers Yes, No and Cancel, with No as the default answer.
    EXPECT_EQ(question.buttons, MessageButtons::YesNoCancel);
    EXPECT_EQ(question.defaultAnswer, Answer::No);
    ASSERT_TRUE(device.slots[2]);
    EXPECT_TRUE(device.slots[2]->data == data);
    EXPECT_EQ(context.unitPanel.rows[2].fileName, "NEW.WAV");
    EXPECT_NE(device.slots[4]->data, "old"); // the information file lists it
    EXPECT_NE(device.slots[4]->data.find("NEW.WAV"), std::string::npos);
}

// An occupied slot asks about deleting before any file dialog. Answering No keeps the old file and
// opens no dialog, yet the information file is still rewritten.
TEST_F(WriteSlotTest, AnOccupiedSlotIsOfferedForDeletionFirst) {
    ShowUnitFile(0, "OLD.WAV", CanonicalWave(10));
    ui.ExpectMessage("Delete file 'OLD.WAV'. OK?", Answer::No);
    CQVUsb::WriteSlot(0, scratch.Path());
    EXPECT_TRUE(device.slots[0]); // kept, and no file dialog came
    EXPECT_TRUE(InfoFileRewritten());

    // Cleared so the second run's log holds only its own calls.
    device.log.clear();
    const std::string path = MakeFile("NEW.WAV", CanonicalWave(10));
    ui.ExpectMessage("Delete file 'OLD.WAV'. OK?", Answer::Yes);
    ui.ExpectOpenFile(path);
    ui.ExpectMessage("Write file 'NEW.WAV'?", Answer::Yes);
    CQVUsb::WriteSlot(0, scratch.Path());
    ASSERT_TRUE(device.slots[0]);
    // Yes to the delete, then the dialog and the write question, leaves the new name in slot 0.
    EXPECT_EQ(device.slots[0]->name, "NEW.WAV");
}

// Four refusals: content that is not a wave, a name matching slot 1's TAKEN.WAV in another letter
// case, and No or Cancel to the write question. Each leaves slot 3 empty with no wave data sent,
// but still rewrites the information file.
TEST_F(WriteSlotTest, RefusalsWriteNothingButTheListStaysTrue) {
    ShowUnitFile(1, "TAKEN.WAV", CanonicalWave(10));
    struct Case {
        const char* file;
        std::string bytes;
        Strings messages;   // boxes shown, in order
        Answer writeAnswer; // for "Write file ...?" when it is asked
    };
    const Case cases[] = {
        {"BAD.WAV", "not a wave", {"Invalid file."}, Answer::Yes},
        {"taken.wav", CanonicalWave(10), {"Failed to write. Files duplicated."}, Answer::Yes},
        {"NO.WAV", CanonicalWave(10), {"Write file 'NO.WAV'?"}, Answer::No},
        {"CANCEL.WAV", CanonicalWave(10), {"Write file 'CANCEL.WAV'?"}, Answer::Cancel},
    };
    for (const Case& c : cases) {
        // Port and log are reset per case, so message lists and log checks cover only that case.
        ui = ScriptedUiPort();
        device.log.clear();
        ui.ExpectOpenFile(MakeFile(c.file, c.bytes));
        // Only cases whose one box is the write question get a scripted answer. The invalid and
        // duplicate cases stop before that question is asked.
        if (c.messages[0].rfind("Write file", 0) == 0)
            ui.ExpectMessage(c.messages[0], c.writeAnswer);
        CQVUsb::WriteSlot(3, scratch.Path());
        EXPECT_EQ(ui.MessageTexts(), c.messages) << c.file;
        EXPECT_FALSE(device.slots[3]) << c.file;
        EXPECT_FALSE(LoggedPrefix(device.log, "WriteFileData(1")) << c.file; // no wave data sent
        EXPECT_TRUE(InfoFileRewritten()) << c.file;
    }
    // A dialog closed with Cancel ends it too.
    ui = ScriptedUiPort();
    // nullopt stands for the open dialog closed with Cancel.
    ui.ExpectOpenFile(std::nullopt);
    CQVUsb::WriteSlot(3, scratch.Path());
    EXPECT_FALSE(device.slots[3]);
}

TEST_F(WriteSlotTest, NotASlotOfTheViewDoesNothingAtAll) {
    // Slots 4 and 5 are outside the view's slots. Neither the Write button nor a drop may ask
    // anything or reach the device, even though a real file is passed to the drop.
    for (DWORD slot : {4u, 5u}) {
        CQVUsb::WriteSlot(slot, scratch.Path());
        CQVUsb::WriteDroppedFile({MakeFile("X.WAV", CanonicalWave(4))}, slot);
    }
    EXPECT_TRUE(device.log.empty());
    EXPECT_TRUE(ui.Asked().empty());
}

// An information file one byte larger than kInfoFileBufferBytes fails to read. A later wave write
// still succeeds, but the unread file is neither deleted nor replaced.
TEST_F(WriteSlotTest, AnInformationFileThatCouldNotBeReadIsNeverRewritten) {
    device.slots[4]->data = std::string(kInfoFileBufferBytes + 1, 'x'); // oversized: unreadable
    EXPECT_FALSE(CQVUsb::ReadUnitInformationFile());
    const std::string path = MakeFile("NEW.WAV", CanonicalWave(10));
    ui.ExpectOpenFile(path);
    ui.ExpectMessage("Write file 'NEW.WAV'?", Answer::Yes);
    CQVUsb::WriteSlot(0, scratch.Path());
    EXPECT_TRUE(device.slots[0]);
    EXPECT_EQ(device.slots[4]->data, std::string(kInfoFileBufferBytes + 1, 'x'));
    EXPECT_FALSE(Logged(device.log, "DeleteFile(QV70.CSV)"));

    // A file that was read, and a slot 4 that is really empty, may be rewritten.
    device.slots[4] = RecordingDevice::UnitFile{"QV70.CSV", "unparsable but read"};
    // This read only marks the file as read; its result is not checked. Content that does not
    // parse still allows the rewrite.
    CQVUsb::ReadUnitInformationFile();
    EXPECT_TRUE(CQVUsb::WriteUnitInformationFile(false));
    // With slot 4 truly empty, the read succeeds and a rewrite is allowed.
    device.slots[4].reset();
    EXPECT_TRUE(CQVUsb::ReadUnitInformationFile());
    EXPECT_TRUE(CQVUsb::WriteUnitInformationFile(false));
}

// ------------------------------------------------------------- Drop

class WriteDroppedFileTest : public WriteSlotTest {};

TEST_F(WriteDroppedFileTest, ReplacesTheSlotsFileAfterBothQuestions) {
    ShowUnitFile(1, "OLD.WAV", CanonicalWave(10));
    const std::string data = CanonicalWave(30000);
    ui.ExpectMessage("Delete file 'OLD.WAV'. OK?", Answer::Yes);
    ui.ExpectMessage("Write file 'DROP.WAV'?", Answer::Yes);
    CQVUsb::WriteDroppedFile({MakeFile("DROP.WAV", data), MakeFile("SECOND.WAV", data)}, 1);
    ASSERT_TRUE(device.slots[1]);
    EXPECT_EQ(device.slots[1]->name, "DROP.WAV");
    EXPECT_TRUE(device.slots[1]->data == data);
    EXPECT_FALSE(device.SlotOf("SECOND.WAV"));
    EXPECT_EQ(context.unitPanel.rows[1].fileName, "DROP.WAV");
    EXPECT_NE(device.slots[4]->data.find("DROP.WAV"), std::string::npos);
}

// The duplicate check ("other.WAV" against slot 2's OTHER.WAV, letter case ignored) and the
// validity check run before the delete question. So a refused drop shows only its error, and no
// DeleteFile is logged.
TEST_F(WriteDroppedFileTest, ARefusedDropNeverCostsTheOldFile) {
    ShowUnitFile(0, "OLD.WAV", CanonicalWave(10));
    ShowUnitFile(2, "OTHER.WAV", CanonicalWave(10));
    struct Case {
        const char* file;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"other.WAV", CanonicalWave(10), "Failed to write. Files duplicated."},
        {"BAD.WAV", "RIFF....", "Invalid file."},
    };
    for (const Case& c : cases) {
        ui = ScriptedUiPort();
        device.log.clear();
        CQVUsb::WriteDroppedFile({MakeFile(c.file, c.bytes)}, 0);
        EXPECT_EQ(ui.MessageTexts(), Strings{c.message}) << c.file; // asked nothing before
        ASSERT_TRUE(device.slots[0]) << c.file;
        EXPECT_EQ(device.slots[0]->name, "OLD.WAV");
        EXPECT_FALSE(LoggedPrefix(device.log, "DeleteFile")) << c.file;
    }
}

// Yes to the delete and No to the write leaves slot 3 empty. The panel shows "(no file)", and the
// information file no longer lists OLD.WAV.
TEST_F(WriteDroppedFileTest, ADeclinedWriteAfterTheDeleteStillUpdatesTheList) {
    ShowUnitFile(3, "OLD.WAV", CanonicalWave(10));
    ui.ExpectMessage("Delete file 'OLD.WAV'. OK?", Answer::Yes);
    ui.ExpectMessage("Write file 'DROP.WAV'?", Answer::No);
    CQVUsb::WriteDroppedFile({MakeFile("DROP.WAV", CanonicalWave(10))}, 3);
    EXPECT_FALSE(device.slots[3]);
    EXPECT_EQ(context.unitPanel.rows[3].fileName, "(no file)");
    EXPECT_EQ(device.slots[4]->data.find("OLD.WAV"), std::string::npos);

    // Declining the delete ends it with the old file in place.
    ShowUnitFile(3, "OLD.WAV", CanonicalWave(10));
    ui.ExpectMessage("Delete file 'OLD.WAV'. OK?", Answer::No);
    CQVUsb::WriteDroppedFile({MakeFile("DROP.WAV", CanonicalWave(10))}, 3);
    // No to the delete ends the drop before the write question, and slot 3 keeps OLD.WAV.
    EXPECT_EQ(device.slots[3]->name, "OLD.WAV");
}

// ------------------------------------------------------ the document

class TestView : public DocumentView {
public:
    // Panels are plain members, so tests fill and inspect them directly. The selected slot is
    // fixed at 0, and the other hooks do nothing.
    PanelContent programming;
    PanelContent unit;
    PanelContent& ProgrammingPanel() override { return programming; }
    PanelContent& UnitPanel() override { return unit; }
    int SelectedSlot() const override { return 0; }
    void ApplyProgrammingModel(const std::string&) override {}
    void RecomputeFreeSpace() override {}
    void ShowTestModeButton() override {}
    void UpdateAllViews() override {}
};

class ProjectTransferTest : public ViewTransferTest {
public: // the case tables arrange through these
    // The document takes view and testMode, which are declared above it and so are built first.
    // Moving the document's declaration above them would hand it unconstructed members.
    ProjectTransferTest() : document(ui, view, workingFolder, testMode, scratch.Path()) {
        // The new document is started before the programming panel gets its name and creator, and
        // the project folder is created to hold the programmed files.
        document.OnNewDocument();
        fs::create_directory(projectFolder);
        view.programming.projectName = "PROJ";
        view.programming.creator = "Me";
    }
    // Programs a slot of the programming panel with a file in the project.
    void Program(WORD slot, const std::string& name, const std::string& bytes) {
        // Writes the file into the project folder and fills the programming row. Size is the
        // kilobyte count of the bytes as a decimal string, with a fixed comment and interval 3.
        WriteFileBytes(projectFolder + "/" + name, bytes);
        SlotRow& row = view.programming.rows[slot];
        row.fileName = name;
        row.size = std::to_string(KilobytesFromBytes(std::uint32_t(bytes.size())));
        row.comment = "comment " + name;
        row.interval = 3;
    }
    // The user confirms and saves into the project folder.
    void ExpectConfirmAndSave(const char* question) {
        // Three scripted steps in order: yes to the question, the save dialog pointed at QV70.CSV
        // in the project folder, and the "File saved." box.
        ui.ExpectMessage(question, Answer::Yes);
        ui.ExpectSaveFile(projectFolder + "/QV70.CSV");
        ui.ExpectMessage("File saved.", Answer::Ok);
    }

    TestView view;
    bool testMode = false;
    CQV70manV2Doc document;
    std::string projectFolder = scratch / "PROJ";
};

class WriteProjectToUnitTest : public ProjectTransferTest {
protected:
    WriteProjectToUnitTest() { device.statuses = {0}; } // the format finishes at once
};

// Slots 0 and 2 are written and slot 4 equals the saved CSV byte for byte. The unit panel then
// mirrors every programming row, the project name and the creator.
TEST_F(WriteProjectToUnitTest, FormatsWritesEverySlotAndTheUnitPanelFollows) {
    Program(0, "A.WAV", CanonicalWave(100));
    Program(2, "C.WAV", CanonicalWave(20000));
    context.unitPanel.projectName = "stale";
    ExpectConfirmAndSave("Format Sonorelay to write files. OK?");
    CQVUsb::WriteProjectToUnit(document);

    EXPECT_EQ(ui.MessageTexts().back(), "File saved.");
    EXPECT_TRUE(device.slots[0]->data == CanonicalWave(100));
    EXPECT_TRUE(device.slots[2]->data == CanonicalWave(20000));
    EXPECT_TRUE(device.slots[4]->data == ReadFileBytes(projectFolder + "/QV70.CSV"));
    for (WORD slot = 0; slot < kSlotCount; ++slot)
        EXPECT_EQ(context.unitPanel.rows[slot], view.programming.rows[slot]) << slot;
    EXPECT_EQ(context.unitPanel.projectName, "PROJ");
    EXPECT_EQ(context.unitPanel.creator, "Me");
    const auto& statuses = ui.Progresses().back()->statusTexts;
    // Progress names only programmed slots, in slot order, then the information file; empty slots
    // 1 and 3 get no status.
    EXPECT_EQ(statuses, (Strings{"Writing A.WAV", "Writing C.WAV", "Writing QV70.CSV"}));
}

// Each bad row (missing file, invalid wave, a name repeated in another case) must stop the
// transfer with its message before StartFormat. KEEP.WAV in slot 0 survives.
TEST_F(WriteProjectToUnitTest, AProjectThatCannotBeWrittenIsRefusedBeforeTheFormat) {
    struct Case {
        const char* what;
        std::function<void(ProjectTransferTest&)> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"missing file", [](ProjectTransferTest& t) { t.view.programming.rows[1].fileName = "GONE.WAV"; },
         "Cannot open PC file 'GONE.WAV'."},
        {"invalid wave", [](ProjectTransferTest& t) { t.Program(1, "BAD.WAV", "no wave"); }, "Invalid file."},
        {"same name twice",
         [](ProjectTransferTest& t) {
             t.Program(1, "A.WAV", CanonicalWave(10));
             t.view.programming.rows[3].fileName = "a.wav";
         },
         "Failed to write. Files duplicated."},
    };
    for (const Case& c : cases) {
        // Rows are cleared each case, and OK.WAV in slot 0 keeps one valid row, so the refusal
        // comes only from the arranged row.
        view.programming.rows = {};
        Program(0, "OK.WAV", CanonicalWave(10));
        c.arrange(*this);
        device.log.clear();
        device.slots[0] = RecordingDevice::UnitFile{"KEEP.WAV", "x"};
        ExpectConfirmAndSave("Format Sonorelay to write files. OK?");
        CQVUsb::WriteProjectToUnit(document);
        EXPECT_EQ(ui.MessageTexts().back(), c.message) << c.what;
        EXPECT_FALSE(Logged(device.log, "StartFormat")) << c.what;
        EXPECT_TRUE(device.slots[0]) << c.what;
    }
}

// No to the format ends at once. Yes followed by a cancelled save dialog ends too. The device is
// never called, and no CSV is written.
TEST_F(WriteProjectToUnitTest, DecliningEitherQuestionEndsBeforeTheCard) {
    Program(0, "A.WAV", CanonicalWave(10));
    ui.ExpectMessage("Format Sonorelay to write files. OK?", Answer::No);
    CQVUsb::WriteProjectToUnit(document);
    ui.ExpectMessage("Format Sonorelay to write files. OK?", Answer::Yes);
    ui.ExpectSaveFile(std::nullopt);
    CQVUsb::WriteProjectToUnit(document);
    EXPECT_TRUE(device.log.empty());
    EXPECT_FALSE(fs::exists(projectFolder + "/QV70.CSV"));
}

// The failure at B.WAV's data stops the transfer with two boxes. The panel shows A.WAV, which
// arrived, and "(no file)" for slot 1. No information file reaches slot 4, and the unit panel gets
// no project name.
TEST_F(WriteProjectToUnitTest, AFailedWriteStopsAndTheUnitPanelShowsWhatArrived) {
    Program(0, "A.WAV", CanonicalWave(10));
    Program(1, "B.WAV", CanonicalWave(10));
    device.failWriteAtCall = 2; // B.WAV's data
    ExpectConfirmAndSave("Format Sonorelay to write files. OK?");
    ui.ExpectMessage("Error occurred during writing.", Answer::Ok);
    ui.ExpectMessage("Failed to save.", Answer::Ok);
    CQVUsb::WriteProjectToUnit(document);
    EXPECT_EQ(context.unitPanel.rows[0].fileName, "A.WAV");
    EXPECT_EQ(context.unitPanel.rows[1].fileName, "(no file)");
    EXPECT_FALSE(device.slots[4]);
    EXPECT_TRUE(context.unitPanel.projectName.empty());
}

class BackupUnitToPcTest : public ProjectTransferTest {
protected:
    // Unit and programming panels differ in name, rows and creator, so each test can see which
    // side wins. PROG.WAV shows whether the programming rows are emptied.
    BackupUnitToPcTest() {
        ShowUnitFile(0, "A.WAV", CanonicalWave(3000));
        ShowUnitFile(3, "D.WAV", CanonicalWave(5000));
        ShowUnitFile(4, "QV70.CSV", "the unit's information file");
        context.unitPanel.rows[0].comment = "from the unit";
        context.unitPanel.rows[0].interval = 4;
        context.unitPanel.projectName = "PROJ";
        context.unitPanel.creator = "Unit's creator";
        view.programming.projectName = "OTHER";
        view.programming.rows[1].fileName = "PROG.WAV";
    }
};

// The unit's files land in the folder named after the unit's project. The CSV is copied unchanged,
// and the programming rows take the unit rows' comments and intervals.
TEST_F(BackupUnitToPcTest, TheUnitsFilesBecomeTheProject) {
    ExpectConfirmAndSave("Create Sonorelay's memory backup file. OK?");
    CQVUsb::BackupUnitToPc(document);

    EXPECT_TRUE(ReadFileBytes(projectFolder + "/A.WAV") == CanonicalWave(3000));
    EXPECT_TRUE(ReadFileBytes(projectFolder + "/D.WAV") == CanonicalWave(5000));
    EXPECT_EQ(ReadFileBytes(projectFolder + "/QV70.CSV"), "the unit's information file");
    const PanelContent& programming = view.programming;
    EXPECT_EQ(programming.rows[0].fileName, "A.WAV");
    EXPECT_EQ(programming.rows[0].comment, "from the unit");
    EXPECT_EQ(programming.rows[0].interval, 4);
    // Size is computed from the 3044 bytes of the copied file, not from the 3000 passed to
    // CanonicalWave.
    EXPECT_EQ(programming.rows[0].size, std::to_string(KilobytesFromBytes(3044)));
    EXPECT_TRUE(IsEmptySlotName(programming.rows[1].fileName)); // emptied before the copy
    EXPECT_EQ(programming.rows[3].fileName, "D.WAV");
    EXPECT_EQ(programming.projectName, "PROJ"); // the unit's name wins
    EXPECT_EQ(programming.creator, "Unit's creator");
    EXPECT_EQ(ui.MessageTexts().back(), "File saved."); // only the save's
}

// An unnamed unit takes the programming panel's name, and its information file is rewritten. This
// happens before the backup question, so it stays even when the backup is declined.
TEST_F(BackupUnitToPcTest, TheProjectNameIsReconciledFirst) {
    // No name on the unit: it takes the programming panel's and its file is rewritten.
    context.unitPanel.projectName.clear();
    view.programming.projectName = "PROJ";
    ui.ExpectMessage("Create Sonorelay's memory backup file. OK?", Answer::No);
    CQVUsb::BackupUnitToPc(document);
    EXPECT_EQ(context.unitPanel.projectName, "PROJ");
    EXPECT_TRUE(InfoFileRewritten());
    EXPECT_EQ(view.programming.rows[1].fileName, "PROG.WAV"); // declined: nothing changed

    // No name anywhere.
    context.unitPanel.projectName.clear();
    view.programming.projectName.clear();
    ui = ScriptedUiPort();
    CQVUsb::BackupUnitToPc(document);
    // With no name on either side, only "Input project name." appears, and the backup question is
    // never asked.
    EXPECT_EQ(ui.MessageTexts(), Strings{"Input project name."});
}

TEST_F(BackupUnitToPcTest, AFailureOnTheWayIsReported) {
    struct Case {
        const char* what;
        std::function<void(RecordingDevice&)> arrange;
    };
    // Three failures: the first read fails, slot 3 carries a name with a parent-folder step, or
    // slot 3 answers ERROR_NOT_READY. Each ends with "Failed to save.", and every scripted step is
    // used.
    const Case cases[] = {
        {"read fails", [](RecordingDevice& d) { d.failReadAtCall = 1; }},
        {"unsafe name", [](RecordingDevice& d) { d.slots[3]->name = "..\\X.WAV"; }},
        {"slot unreadable", [](RecordingDevice& d) { d.slotAnswers[3] = ERROR_NOT_READY; }},
    };
    for (const Case& c : cases) {
        ui = ScriptedUiPort();
        c.arrange(device);
        ExpectConfirmAndSave("Create Sonorelay's memory backup file. OK?");
        ui.ExpectMessage("Failed to save.", Answer::Ok);
        CQVUsb::BackupUnitToPc(document);
        EXPECT_EQ(ui.Unanswered(), 0u) << c.what;
        // scratch/X.WAV is where "..\\X.WAV" would land relative to the project folder. The file
        // must not appear there.
        EXPECT_FALSE(fs::exists(scratch / "X.WAV")) << c.what;
        // The arranged failures change the shared device, so they are undone before the next case.
        device.failReadAtCall = 0;
        device.slots[3]->name = "D.WAV";
        device.slotAnswers.clear();
    }
}

} // namespace
} // namespace qv70::test
