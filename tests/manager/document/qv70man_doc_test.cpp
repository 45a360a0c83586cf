// CQV70manV2Doc against real folders and files, with the user played by a
// ScriptedUiPort: saving, opening, the project folders, the programmed wave
// files, and the faults of the old behaviour that must not come back.
#include "document_texts.h"
#include "info_file_writer.h"
#include "qv70man_doc.h"
#include "scratch_dir.h"
#include "scripted_ui_port.h"
#include "working_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace qv70;
namespace fs = std::filesystem;
namespace text = qv70::doc_text;

namespace {

// Stands in for the window. The two panels are plain fields that the document reads and fills,
// SelectedSlot returns selected, and the other overrides only record their calls so tests can
// count them.
class TestView : public DocumentView {
public:
    PanelContent programming;
    PanelContent unit;
    int selected = 0;
    // Each model the document applies to the programming panel, in order.
    std::vector<std::string> appliedModels;
    int freeSpaceUpdates = 0;
    int testModeButtonShows = 0;
    int viewUpdates = 0;

    PanelContent& ProgrammingPanel() override { return programming; }
    PanelContent& UnitPanel() override { return unit; }
    int SelectedSlot() const override { return selected; }
    void ApplyProgrammingModel(const std::string& model) override { appliedModels.push_back(model); }
    void RecomputeFreeSpace() override { ++freeSpaceUpdates; }
    void ShowTestModeButton() override { ++testModeButtonShows; }
    void UpdateAllViews() override { ++viewUpdates; }
};

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Appends value in little-endian order, low byte first, keeping `bytes` bytes; 44100 with 4 bytes
// becomes 0x44, 0xAC, 0x00, 0x00.
void PutLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A wave file the unit accepts: 16-bit mono PCM at 44,100 per second; with
// `extraChunk` a "LIST" chunk makes the rule ask for a clean copy.
std::string WaveBytes(std::uint32_t dataBytes, bool extraChunk = false) {
    // The fmt chunk: size 16, format 1 (PCM), one channel, 44100 samples per second, 88200 bytes
    // per second, block align 2 and 16 bits per sample.
    std::string fmt = "fmt ";
    PutLe(fmt, 16, 4);
    PutLe(fmt, 1, 2);
    PutLe(fmt, 1, 2);
    PutLe(fmt, 44100, 4);
    PutLe(fmt, 88200, 4);
    PutLe(fmt, 2, 2);
    PutLe(fmt, 16, 2);
    // The explicit length 12 keeps the NUL bytes of the chunk's size field, which a C string would
    // cut off.
    const std::string extra = extraChunk ? std::string("LIST\4\0\0\0abcd", 12) : std::string();
    std::string body = "WAVE" + fmt + extra + "data";
    PutLe(body, dataBytes, 4);
    body += std::string(dataBytes, '\x11');
    std::string file = "RIFF";
    // The RIFF size counts everything after the size field. For 88201 data bytes the body is 4 +
    // 24 + 8 + 88201 = 88237, and the whole file is 88245 bytes.
    PutLe(file, static_cast<std::uint32_t>(body.size()), 4);
    return file + body;
}

class Document : public ::testing::Test {
protected:
    void SetUp() override {
        // The document changes the working directory on new, open and save, so the current one is
        // saved here and restored in TearDown.
        m_savedCwd = fs::current_path();
        fs::create_directories(m_dir / "tmp");
        m_root = m_dir / "data" / "QV70" / "PROJECT";
        m_workingFolder = std::make_unique<WorkingFolder>((m_dir / "tmp").string());
        // The document is built over the scripted UI, the test view, the working folder, the
        // unlock flag and the project root, and OnNewDocument must succeed before any test runs.
        m_doc = std::make_unique<CQV70manV2Doc>(m_ui, m_view, *m_workingFolder, m_unlocked, m_root.string());
        ASSERT_TRUE(m_doc->OnNewDocument());
    }
    void TearDown() override {
        // The old working directory is restored before the scratch folder goes away, and m_doc is
        // destroyed before the WorkingFolder it was given. The final check fails any test that
        // scripted an answer the document never asked for.
        fs::current_path(m_savedCwd);
        m_doc.reset();
        m_workingFolder.reset();
        EXPECT_EQ(m_ui.Unanswered(), 0u);
    }

    // A project folder under the root with an information file and waves.
    fs::path MakeProject(const std::string& name, PanelContent panel,
                         const std::vector<std::string>& waves = {}) {
        const fs::path folder = m_root / name;
        fs::create_directories(folder);
        // The project name is set to the folder name so the stored file agrees with where it sits;
        // each listed wave gets 1000 data bytes.
        panel.projectName = name;
        Write(folder / "QV70.CSV", BuildPcInformationText(panel));
        for (const std::string& wave : waves)
            Write(folder / wave, WaveBytes(1000));
        return folder;
    }

    void Open(const fs::path& file) {
        m_ui.ExpectOpenFile(file);
        m_doc->OnFileOpen();
    }

    // A prompted save into `chosenFolder`, answering the sub-folder question
    // with `createAnswer` when it comes.
    bool SaveInto(const fs::path& chosenFolder, std::optional<Answer> createAnswer = std::nullopt) {
        // The scripted dialog picks QV70.CSV in the chosen folder. The create-sub-folder answer is
        // scripted only when given, which the tests do when the chosen folder is not already named
        // after the project.
        m_ui.ExpectSaveFile(chosenFolder / "QV70.CSV");
        if (createAnswer)
            m_ui.ExpectMessage(std::string(text::kCreateProjectFile), *createAnswer);
        return m_doc->SaveInformationFile(true);
    }

    std::vector<std::string> Messages() const { return m_ui.MessageTexts(); }

    fs::path m_savedCwd;
    qv70::test::ScratchDir m_scratch{QV70_TEST_TMP};
    fs::path m_dir = m_scratch.Path();
    fs::path m_root;
    ScriptedUiPort m_ui;
    TestView m_view;
    bool m_unlocked = false;
    std::unique_ptr<WorkingFolder> m_workingFolder;
    std::unique_ptr<CQV70manV2Doc> m_doc;
};

} // namespace

TEST_F(Document, NewDocumentPreparesTheRootAndEntersIt) {
    EXPECT_TRUE(fs::is_directory(m_root));
    EXPECT_EQ(m_doc->ProjectFolder(), m_root.string());
    EXPECT_EQ(fs::current_path(), m_root);
}

TEST_F(Document, SaveRefusesNamesThatCannotNameAFolder) {
    for (const char* name : {"", " lead", "\nShop", "a/b", "..", "..\\up", "C:x", "trail.", "x*y"}) {
        SCOPED_TRACE(name);
        m_view.programming.projectName = name;
        EXPECT_FALSE(m_doc->SaveInformationFile(true)); // no dialog is scripted: none may come
        EXPECT_EQ(Messages().back(), text::kInputProjectName);
    }
    // Every refusal happens before anything is written, so the root stays empty.
    EXPECT_TRUE(fs::is_empty(m_root));
}

TEST_F(Document, SaveMakesTheProjectSubFolder) {
    m_view.programming.projectName = "Shop\r\nsecond line";
    m_view.programming.rows[1] = {"B.WAV", "3", "1", 4, "hello"};

    // Answering No to creating the sub-folder abandons the save without writing anything.
    EXPECT_FALSE(SaveInto(m_root, Answer::No));
    EXPECT_TRUE(fs::is_empty(m_root));

    // After Yes the file goes into the new sub-folder, and the project folder, the information
    // path, the previous folder and the working directory all move there.
    ASSERT_TRUE(SaveInto(m_root, Answer::Yes));
    const fs::path folder = m_root / "Shop"; // the first line only, as stored
    EXPECT_EQ(Read(folder / "QV70.CSV"), BuildPcInformationText(m_view.programming));
    EXPECT_EQ(m_doc->ProjectFolder(), folder.string());
    EXPECT_EQ(m_doc->InfoFilePath(), (folder / "QV70.CSV").string());
    EXPECT_EQ(m_doc->PreviousProjectFolder(), folder.string());
    EXPECT_EQ(fs::current_path(), folder);
    EXPECT_EQ(Messages().back(), text::kFileSaved);
    EXPECT_EQ(m_ui.Asked().front().file.title, text::kSaveDialogTitle);
    EXPECT_EQ(m_ui.Asked().front().file.filter, text::kInfoFileFilter);
}

TEST_F(Document, SaveIntoAFolderNamedLikeTheProjectIgnoringCase) {
    fs::create_directories(m_root / "shop");
    m_view.programming.projectName = "Shop";
    // The chosen folder already carries the project's name in another case, so the document writes
    // straight into it, with no question and no nested Shop folder.
    ASSERT_TRUE(SaveInto(m_root / "shop"));
    EXPECT_TRUE(fs::exists(m_root / "shop" / "QV70.CSV"));
    EXPECT_FALSE(fs::exists(m_root / "shop" / "Shop"));
}

TEST_F(Document, SaveNeverReplacesAnotherFileInTheSubFolderUnasked) {
    const fs::path other = MakeProject("Shop", PanelContent{});
    const std::string before = Read(other / "QV70.CSV");
    m_view.programming.projectName = "Shop";
    m_view.programming.creator = "new";
    // An existing QV70.CSV in the target sub-folder brings the replace question with its full
    // path. No leaves the file untouched and fails the save; Yes overwrites it.
    const std::string question = text::Format(text::kReplaceExisting, (other / "QV70.CSV").string());

    m_ui.ExpectSaveFile(m_root / "QV70.CSV");
    m_ui.ExpectMessage(std::string(text::kCreateProjectFile), Answer::Yes);
    m_ui.ExpectMessage(question, Answer::No);
    EXPECT_FALSE(m_doc->SaveInformationFile(true));
    EXPECT_EQ(Read(other / "QV70.CSV"), before);

    m_ui.ExpectSaveFile(m_root / "QV70.CSV");
    m_ui.ExpectMessage(std::string(text::kCreateProjectFile), Answer::Yes);
    m_ui.ExpectMessage(question, Answer::Yes);
    EXPECT_TRUE(m_doc->SaveInformationFile(true));
    EXPECT_EQ(Read(other / "QV70.CSV"), BuildPcInformationText(m_view.programming));
}

TEST_F(Document, FileSaveAsksOnlyWithoutNameOrFile) {
    m_view.programming.projectName = "Shop";
    ASSERT_TRUE(SaveInto(m_root, Answer::Yes));
    m_view.programming.creator = "changed";
    const size_t asked = m_ui.Asked().size();
    // With a known information file and a usable name, the save goes straight to that file.
    EXPECT_TRUE(m_doc->OnFileSave()); // no dialog, no message
    EXPECT_EQ(Read(m_root / "Shop" / "QV70.CSV"), BuildPcInformationText(m_view.programming));
    EXPECT_EQ(m_ui.Asked().size(), asked);

    // Editing the project name forgets the file, so the next save opens the dialog, and cancelling
    // it makes the save fail.
    m_doc->OnProjectNameEdited();
    m_ui.ExpectSaveFile(std::nullopt);
    EXPECT_FALSE(m_doc->OnFileSave());
}

TEST_F(Document, SaveReportsAFileThatCannotBeWritten) {
    m_view.programming.projectName = "Shop";
    ASSERT_TRUE(SaveInto(m_root, Answer::Yes));
    fs::remove_all(m_root / "Shop");
    EXPECT_FALSE(m_doc->OnFileSave());
    // The vanished folder surfaces as the ENOENT text naming the information file.
    EXPECT_EQ(Messages().back(), (m_root / "Shop" / "QV70.CSV").string() + " was not found.");
}

TEST_F(Document, SaveCarriesTheWavesIntoTheNewFolder) {
    PanelContent panel;
    panel.rows[0].fileName = "ONE.WAV";
    panel.rows[2].fileName = "THREE.WAV";
    const fs::path a = MakeProject("A", panel, {"ONE.WAV", "THREE.WAV"});
    Open(a / "QV70.CSV");
    m_view.programming.projectName = "B";
    // Saving an opened project under a new name copies its programmed waves from A into the new
    // folder B and leaves the originals in A.
    ASSERT_TRUE(SaveInto(m_root, Answer::Yes));
    EXPECT_EQ(Read(m_root / "B" / "ONE.WAV"), Read(a / "ONE.WAV"));
    EXPECT_EQ(Read(m_root / "B" / "THREE.WAV"), Read(a / "THREE.WAV"));
    EXPECT_TRUE(fs::exists(a / "ONE.WAV"));
    EXPECT_EQ(Messages().back(), text::kFileSaved);
    EXPECT_EQ(m_doc->PreviousProjectFolder(), (m_root / "B").string());
}

TEST_F(Document, SaveSaysSoWhenAWaveCannotBeCarried) {
    PanelContent panel;
    panel.rows[0].fileName = "ONE.WAV";
    panel.rows[1].fileName = "GONE.WAV";
    const fs::path a = MakeProject("A", panel, {"ONE.WAV"});
    Open(a / "QV70.CSV");
    m_view.programming.projectName = "B";
    m_ui.ExpectSaveFile(m_root / "QV70.CSV");
    m_ui.ExpectMessage(std::string(text::kCreateProjectFile), Answer::Yes);
    // GONE.WAV cannot be copied, so a stop message reports the failure. The save still returns
    // true, and the waves that exist are carried.
    m_ui.ExpectMessage(std::string(text::kFailedToWriteData), Answer::Ok);
    EXPECT_TRUE(m_doc->SaveInformationFile(true)); // the information file itself was written
    EXPECT_TRUE(fs::exists(m_root / "B" / "QV70.CSV"));
    EXPECT_TRUE(fs::exists(m_root / "B" / "ONE.WAV"));
    EXPECT_EQ(m_ui.Asked().back().message.icon, MessageIcon::Stop);
}

TEST_F(Document, SavingAnOpenedProjectNeverTouchesItsWaves) {
    PanelContent panel;
    panel.rows[0].fileName = "ONE.WAV";
    const fs::path a = MakeProject("A", panel, {"ONE.WAV"});
    const std::string wave = Read(a / "ONE.WAV");
    fs::create_directory_symlink(a, m_root / "alias");

    Open(a / "QV70.CSV");
    EXPECT_TRUE(m_doc->OnFileSave());
    // Each save here lands in A itself, whether A is picked directly, reached through the alias
    // symlink or opened through it, so no wave is ever copied onto itself.
    EXPECT_TRUE(SaveInto(a));
    m_view.programming.projectName = "alias"; // the same folder under another name
    EXPECT_TRUE(SaveInto(m_root / "alias"));
    m_doc->OnFileNew();
    Open(m_root / "alias" / "QV70.CSV");
    m_view.programming.projectName = "A";
    EXPECT_TRUE(SaveInto(a));
    EXPECT_EQ(Read(a / "ONE.WAV"), wave);
    EXPECT_EQ(std::distance(fs::directory_iterator(a), {}), 2); // QV70.CSV and ONE.WAV, nothing else
}

TEST_F(Document, OpenFillsThePanelAndTheFolders) {
    PanelContent panel;
    panel.model = "QV-70R";
    panel.rows[1] = {"B.WAV", "3", "1", 4, "c, d"};
    panel.creator = "Ann";
    panel.explanation = "one\r\ntwo";
    const fs::path a = MakeProject("A", panel);
    Open(a / "QV70.CSV");
    panel.projectName = "A";
    // The open reads every field back, with the project name taken from the file, which
    // MakeProject set to the folder name.
    EXPECT_EQ(m_view.programming, panel);
    EXPECT_EQ(m_view.appliedModels, std::vector<std::string>{"QV-70R"});
    EXPECT_EQ(m_doc->ProjectFolder(), a.string());
    EXPECT_EQ(m_doc->PreviousProjectFolder(), a.string());
    EXPECT_EQ(m_doc->InfoFilePath(), (a / "QV70.CSV").string());
    EXPECT_EQ(fs::current_path(), a);
    EXPECT_GE(m_view.freeSpaceUpdates, 1);
    // The open dialog starts in the project root and offers QV70.CSV as the file name.
    EXPECT_EQ(m_ui.Asked().front().file.fileName, "QV70.CSV");
    EXPECT_EQ(m_ui.Asked().front().file.startFolder, m_root);
}

TEST_F(Document, OpenRefusesAWrongFileAndKeepsEverything) {
    const fs::path a = MakeProject("A", PanelContent{});
    Open(a / "QV70.CSV");
    m_view.programming.creator = "edited";
    const PanelContent before = m_view.programming;
    fs::create_directories(m_root / "B");
    Write(m_root / "B" / "QV70.CSV", "Some other file\r\n");

    // A file with the wrong first line gives the general error, and a missing file gives the
    // ENOENT text. Neither changes the panel, the project folder or the information path.
    Open(m_root / "B" / "QV70.CSV");
    EXPECT_EQ(Messages().back(), text::kError);
    Open(m_root / "B" / "MISSING.CSV");
    EXPECT_EQ(Messages().back(), (m_root / "B" / "MISSING.CSV").string() + " was not found.");

    EXPECT_EQ(m_view.programming, before);
    EXPECT_EQ(m_doc->ProjectFolder(), a.string());
    EXPECT_EQ(m_doc->InfoFilePath(), (a / "QV70.CSV").string());
    // Ctrl+S still writes where the panel came from, not over B's file.
    EXPECT_TRUE(m_doc->OnFileSave());
    EXPECT_EQ(Read(m_root / "B" / "QV70.CSV"), "Some other file\r\n");
    EXPECT_EQ(Read(a / "QV70.CSV"), BuildPcInformationText(before));
}

TEST_F(Document, TestModeUnlockFollowsEachOpenButTheButtonStays) {
    // Opening a project named TEST MODE sets the unlock flag and shows the button. Each later
    // complete open recomputes the flag, while the button is shown only once.
    const fs::path unlock = MakeProject("TEST MODE", PanelContent{});
    const fs::path other = MakeProject("Other", PanelContent{});
    Open(unlock / "QV70.CSV");
    EXPECT_TRUE(m_unlocked);
    EXPECT_EQ(m_view.testModeButtonShows, 1);
    Open(other / "QV70.CSV");
    EXPECT_FALSE(m_unlocked);
    EXPECT_EQ(m_view.testModeButtonShows, 1);
    Open(unlock / "QV70.CSV");
    Write(other / "QV70.CSV", "broken");
    Open(other / "QV70.CSV"); // not a complete open: the flag stays
    EXPECT_TRUE(m_unlocked);
}

TEST_F(Document, ResetPanelsAndNew) {
    m_view.programming.projectName = "Shop";
    m_view.programming.rows[0].fileName = "A.WAV";
    m_view.unit = m_view.programming;
    m_view.unit.model = "QV-70A";
    ASSERT_TRUE(SaveInto(m_root, Answer::Yes));

    // Resetting the unit panel clears its rows and texts but keeps its model, and it leaves the
    // document's information file alone.
    m_doc->ResetPanel(CQV70manV2Doc::Panel::Unit);
    EXPECT_EQ(m_view.unit.rows[0], SlotRow{});
    EXPECT_EQ(m_view.unit.projectName, "");
    EXPECT_EQ(m_view.unit.model, "QV-70A");
    EXPECT_FALSE(m_doc->InfoFilePath().empty());

    // OnNewCommand clears the programming panel and forgets the information file but keeps the
    // previous project folder; only OnFileNew forgets that too.
    m_doc->OnNewCommand();
    EXPECT_EQ(m_view.programming.projectName, "");
    EXPECT_TRUE(m_doc->InfoFilePath().empty());
    EXPECT_FALSE(m_doc->PreviousProjectFolder().empty());
    m_doc->OnFileNew();
    EXPECT_TRUE(m_doc->PreviousProjectFolder().empty());
}

TEST_F(Document, DeleteProgrammedFile) {
    m_view.programming.projectName = "Shop";
    ASSERT_TRUE(SaveInto(m_root, Answer::Yes));
    const fs::path folder = m_root / "Shop";
    Write(folder / "A.WAV", WaveBytes(10));
    Write(m_root / "OUT.WAV", "outside");
    m_view.programming.rows[0] = {"A.WAV", "1", "1", 3, "c"};
    m_view.programming.rows[1] = {"../OUT.WAV", "1", "1", 9, ""};

    // Slot 2 has no file, so nothing is asked.
    m_view.selected = 2;
    m_doc->DeleteProgrammedFile();
    EXPECT_EQ(Messages().back(), text::kFileDoesNotExist);

    m_view.selected = 0;
    m_ui.ExpectMessage("Delete file 'A.WAV'. OK?", Answer::No);
    m_doc->DeleteProgrammedFile();
    EXPECT_TRUE(fs::exists(folder / "A.WAV"));

    // After Yes the file is deleted, the row is cleared, and the information file is saved again
    // through the dialog, which offers the project's QV70.CSV.
    m_ui.ExpectMessage("Delete file 'A.WAV'. OK?", Answer::Yes);
    m_ui.ExpectSaveFile(folder / "QV70.CSV");
    m_doc->DeleteProgrammedFile();
    EXPECT_FALSE(fs::exists(folder / "A.WAV"));
    EXPECT_EQ(m_view.programming.rows[0], SlotRow{});
    EXPECT_EQ(Read(folder / "QV70.CSV"), BuildPcInformationText(m_view.programming));

    m_view.selected = 1; // a name that leaves the project folder deletes nothing
    m_ui.ExpectMessage("Delete file '../OUT.WAV'. OK?", Answer::Yes);
    m_ui.ExpectSaveFile(folder / "QV70.CSV");
    m_doc->DeleteProgrammedFile();
    EXPECT_EQ(Read(m_root / "OUT.WAV"), "outside");
    EXPECT_EQ(m_view.programming.rows[1], SlotRow{});
}

TEST_F(Document, EnterWaveFileStopsEarly) {
    m_doc->EnterWaveFile(); // no project name: no dialog at all
    EXPECT_EQ(Messages().back(), text::kInputProjectName);

    // The project's save is cancelled: no file dialog, nothing lands in the root.
    m_view.programming.projectName = "Shop";
    m_ui.ExpectSaveFile(std::nullopt);
    m_doc->EnterWaveFile();
    EXPECT_TRUE(fs::is_empty(m_root));
}

TEST_F(Document, EnterWaveFile) {
    const fs::path source = m_dir / "src";
    fs::create_directories(source);
    Write(source / "GOOD.WAV", WaveBytes(88201));
    Write(source / "EXTRA.WAV", WaveBytes(100, true));
    Write(source / "BAD.WAV", "not a wave");
    Write(source / "DUP.WAV", WaveBytes(10));
    m_view.programming.projectName = "Shop";
    // The name already programmed in slot 3 differs from DUP.WAV only in case, which still counts
    // as a duplicate.
    m_view.programming.rows[3].fileName = "dup.wav";
    const fs::path folder = m_root / "Shop";
    // The first save makes the project folder; later ones keep to it.
    const auto enter = [&](const fs::path& file) {
        if (fs::exists(folder)) {
            m_ui.ExpectSaveFile(folder / "QV70.CSV");
        } else {
            m_ui.ExpectSaveFile(m_root / "QV70.CSV");
            m_ui.ExpectMessage(std::string(text::kCreateProjectFile), Answer::Yes);
        }
        m_ui.ExpectOpenFile(file);
    };

    // A file that is not a wave is refused after both the save and the open dialog have been
    // answered.
    enter(source / "BAD.WAV");
    m_doc->EnterWaveFile();
    EXPECT_EQ(Messages().back(), text::kInvalidFile);

    enter(source / "DUP.WAV");
    // The duplicate is found after the user agrees to save, and no copy is made.
    m_ui.ExpectMessage("Save file 'DUP.WAV'?", Answer::Yes);
    m_doc->EnterWaveFile();
    EXPECT_EQ(Messages().back(), text::kFilesDuplicated);
    EXPECT_FALSE(fs::exists(folder / "DUP.WAV"));

    enter(source / "GOOD.WAV");
    m_ui.ExpectMessage("Save file 'GOOD.WAV'?", Answer::No);
    m_doc->EnterWaveFile();
    EXPECT_FALSE(fs::exists(folder / "GOOD.WAV"));

    enter(source / "GOOD.WAV");
    m_ui.ExpectMessage("Save file 'GOOD.WAV'?", Answer::Yes);
    // The copy lands in the project folder. The selected slot 0 takes its name, 87 KB and 2 s from
    // the 88245-byte file, and interval 9.
    m_doc->EnterWaveFile();
    EXPECT_EQ(Read(folder / "GOOD.WAV"), Read(source / "GOOD.WAV"));
    EXPECT_EQ(m_view.programming.rows[0], (SlotRow{"GOOD.WAV", "87", "2", 9, ""})); // 88245 bytes

    // A file with extra header matter goes into the project as its clean copy.
    m_view.selected = 1;
    enter(source / "EXTRA.WAV");
    m_ui.ExpectMessage("Save file 'EXTRA.WAV'?", Answer::Yes);
    m_doc->EnterWaveFile();
    // The stored copy equals a wave of the same data without the LIST chunk, 144 bytes in all, so
    // slot 1 shows 1 KB and 1 s.
    EXPECT_EQ(Read(folder / "EXTRA.WAV"), WaveBytes(100));
    EXPECT_EQ(m_view.programming.rows[1], (SlotRow{"EXTRA.WAV", "1", "1", 9, ""}));
}

TEST_F(Document, EnterWaveFileStartsOnTheSampleDiscWhenThereIsOne) {
    m_view.programming.projectName = "Shop";
    // The finder returns a folder that need not exist. Only the open dialog's starting folder,
    // filter and offered name are checked, and the cancelled pick ends the command.
    m_doc->SetSampleFolderFinder([&] { return std::optional<std::string>((m_dir / "disc").string()); });
    m_ui.ExpectSaveFile(m_root / "QV70.CSV");
    m_ui.ExpectMessage(std::string(text::kCreateProjectFile), Answer::Yes);
    m_ui.ExpectOpenFile(std::nullopt);
    m_doc->EnterWaveFile();
    const Question& asked = m_ui.Asked().back();
    EXPECT_EQ(asked.kind, QuestionKind::OpenFile);
    EXPECT_EQ(asked.file.startFolder, m_dir / "disc");
    EXPECT_EQ(asked.file.filter, text::kWaveFilter);
    EXPECT_EQ(asked.file.fileName, "*.WAV");
}
