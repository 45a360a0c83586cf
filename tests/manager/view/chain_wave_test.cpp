// The file link dialog opened from the programming panel's "Link wave
// files" button, played through the scripted UiPort: the picks, Start and
// End, the questions in order, and what becomes of the files.
#include "chain_wave.h"
#include "main_view_fixture.h"

#include <filesystem>
#include <functional>

namespace qv70::test {
namespace {

using namespace mainform;
namespace fs = std::filesystem;
using Id = CChainWave::ControlId;
using Strings = std::vector<std::string>;

// Fixture for the link dialog: each test gets a prepared working folder, an open main view and an
// existing OUT folder under scratch for destinations.
class ChainWaveTest : public MainViewTest {
protected:
    ChainWaveTest() {
        workingFolder.Prepare();
        view.Open();
        fs::create_directories(out);
    }

    // Opens the dialog from the button; `user` plays it and must end it.
    void WithDialog(const std::function<void(Form&)>& user) {
        // The form script is queued before the click, because Click runs the dialog and `user`
        // must already be waiting to play it.
        ui.ExpectForm("File link", user);
        ASSERT_TRUE(view.Click(kLinkWaveFiles));
        // Every answer queued inside `user` (picks, saves, questions) must have been used by the
        // dialog.
        EXPECT_EQ(ui.Unanswered(), 0u);
    }
    // Queues the open-file dialog's answer before clicking a Browse button; std::nullopt plays a
    // cancelled dialog.
    void Browse(Form& dialog, int button, const std::optional<fs::path>& pick) {
        ui.ExpectOpenFile(pick);
        ASSERT_TRUE(dialog.Click(button));
    }
    // Start with `destination`, confirmed.
    void Start(Form& dialog, const fs::path& destination) {
        // Start asks the save dialog first and the write question second, so the answers are
        // queued in that order.
        ui.ExpectSaveFile(destination);
        ui.ExpectMessage("Write file '" + destination.filename().string() + "'?", Answer::Yes);
        ASSERT_TRUE(dialog.Click(Id::kStart));
    }
    // Writes the bytes under scratch and returns the full path as a string, the form the dialog's
    // fields show.
    std::string Make(const std::string& name, const std::string& bytes) {
        WriteFileBytes(scratch / name, bytes);
        return scratch / name;
    }
    static std::string Text(Form& dialog, int id) { return dialog.Controls()[id].text; }

    const fs::path out = scratch / "OUT";
    // Two different sample runs, so a joined result shows both the content and the order: first
    // then second.
    const std::string firstSamples = Samples(3000, 1);
    const std::string secondSamples = Samples(5000, 2);
};

TEST_F(ChainWaveTest, TwoPicksAreLinkedIntoTheChosenFile) {
    const std::string first = Make("FIRST.WAV", CanonicalWave(firstSamples));
    const std::string second =
        Make("SECOND.WAV", WaveBytes({{"fmt ", FmtBody()}, {"LIST", "INFOISFT"}, {"data", secondSamples}}));
    WithDialog([&](Form& dialog) {
        EXPECT_EQ(Text(dialog, Id::kFirstLabel), "1st file");
        EXPECT_EQ(Text(dialog, Id::kSecondLabel), "2nd file");
        EXPECT_EQ(Text(dialog, Id::kCreatedLabel), "Created file");
        EXPECT_EQ(Text(dialog, Id::kBrowseFirst), "Browse");
        EXPECT_EQ(Text(dialog, Id::kBrowseSecond), "Browse");
        EXPECT_EQ(Text(dialog, Id::kStart), "Start");
        EXPECT_EQ(Text(dialog, Id::kEnd), "End");
        Browse(dialog, Id::kBrowseFirst, first);
        Browse(dialog, Id::kBrowseSecond, second);
        // A canonical pick is kept as picked, with no copy.
        EXPECT_EQ(Text(dialog, Id::kFirstFile), first);
        // A pick that needed cleaning shows its clean copy.
        EXPECT_TRUE(Text(dialog, Id::kSecondFile).starts_with(workingFolder.Path()))
            << Text(dialog, Id::kSecondFile);
        // The clean copy keeps the picked file's name.
        EXPECT_EQ(fs::path(Text(dialog, Id::kSecondFile)).filename(), "SECOND.WAV");
        Start(dialog, out / "JOINED.WAV");
        // The created field shows the destination only after a successful link.
        EXPECT_EQ(Text(dialog, Id::kCreatedFile), out / "JOINED.WAV");
        ASSERT_TRUE(dialog.Click(Id::kEnd));
    });
    EXPECT_EQ(ui.MessageTexts(), (Strings{"Write file 'JOINED.WAV'?", "File saved."}));
    // The result is canonical: first samples, then second, and the second file's LIST chunk does
    // not carry over.
    EXPECT_EQ(ReadFileBytes(out / "JOINED.WAV"), CanonicalWave(firstSamples + secondSamples));

    // The file dialogs: "*.WAV" from the current directory, then the
    // project folder for the destination with the replace question on.
    const auto& asked = ui.Asked();
    // Six questions in order: the form, the two open dialogs, the save dialog, the write question
    // and the saved notice, so index 1 is the first Browse and index 3 is Start's save dialog.
    ASSERT_EQ(asked.size(), 6u);
    EXPECT_EQ(asked[1].file.fileName, "*.WAV");
    EXPECT_EQ(asked[1].file.filter, "WAV(*.WAV)|*.WAV|ALL(*.*)|*.*||");
    EXPECT_EQ(asked[1].file.defaultExt, "WAV");
    EXPECT_EQ(asked[1].file.startFolder, "");
    EXPECT_EQ(asked[3].kind, QuestionKind::SaveFile);
    EXPECT_EQ(asked[3].file.startFolder, document.ProjectFolder());
    EXPECT_TRUE(asked[3].file.overwritePrompt);
    // One wait cursor around the link, and the depth back at zero shows it was released.
    EXPECT_EQ(ui.WaitCursorUses(), 1);
    EXPECT_EQ(ui.WaitCursorDepth(), 0);

    // The clean copy is gone with the idle pass; a reopened dialog shows
    // empty fields and Start still links what was picked.
    workingFolder.DeleteRegisteredFiles();
    // A fresh port, so messages and questions are counted from empty again.
    ui = ScriptedUiPort();
    WithDialog([&](Form& dialog) {
        // The picked paths outlive the dialog: the fields start blank, yet Start still links both
        // earlier picks, even with the second's clean copy deleted.
        EXPECT_EQ(Text(dialog, Id::kFirstFile), "");
        EXPECT_EQ(Text(dialog, Id::kSecondFile), "");
        Start(dialog, out / "AGAIN.WAV");
        // Cancel ends the dialog as End does; the file is already written.
        dialog.Cancel(); // Escape
    });
    EXPECT_EQ(ui.MessageTexts(), (Strings{"Write file 'AGAIN.WAV'?", "File saved."}));
    EXPECT_EQ(ReadFileBytes(out / "AGAIN.WAV"), CanonicalWave(firstSamples + secondSamples));
}

TEST_F(ChainWaveTest, ARefusedLinkKeepsEveryFileAsItWas) {
    const std::string first = Make("FIRST.WAV", CanonicalWave(firstSamples));
    const std::string second = Make("SECOND.WAV", CanonicalWave(secondSamples));
    // Bytes that are no wave serve twice: as a destination that must not be overwritten and as a
    // source that must be refused.
    const std::string existing = Make("KEEP.WAV", "older bytes");
    struct Case {
        const char* name;
        std::function<void(Form&)> picks;
        fs::path destination;
        Strings messages;
    };
    // Order matters: picks outlive each dialog, so the nothing-picked case only holds while it
    // runs first.
    const Case cases[] = {
        // First: the program has just started.
        {"nothing picked", nullptr, existing, {"Write file 'KEEP.WAV'?", "Failed to link files."}},
        {"the destination is the first source",
         [&](Form& d) {
             Browse(d, Id::kBrowseFirst, first);
             Browse(d, Id::kBrowseSecond, second);
         },
         first,
         {"Write file 'FIRST.WAV'?", "Failed to link files."}},
        {"the second source is no wave file",
         [&](Form& d) {
             Browse(d, Id::kBrowseFirst, first);
             // A drop is taken into the field without the wave check that Browse makes, so this
             // non-wave source is refused only at Start.
             ASSERT_TRUE(d.Drop(Id::kSecondFile, {existing}));
             EXPECT_EQ(Text(d, Id::kSecondFile), existing);
         },
         out / "NEW.WAV",
         {"Write file 'NEW.WAV'?", "Failed to link files."}},
    };
    // Each case answers Yes to the write question and still must end with the failure notice, no
    // created path, and every file unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh port per case, so each case's message list starts empty.
        ui = ScriptedUiPort();
        WithDialog([&](Form& dialog) {
            if (c.picks)
                c.picks(dialog);
            Start(dialog, c.destination);
            EXPECT_EQ(Text(dialog, Id::kCreatedFile), "");
            ASSERT_TRUE(dialog.Click(Id::kEnd));
        });
        EXPECT_EQ(ui.MessageTexts(), c.messages);
        EXPECT_EQ(ReadFileBytes(existing), "older bytes");
        EXPECT_EQ(ReadFileBytes(first), CanonicalWave(firstSamples));
        EXPECT_FALSE(fs::exists(out / "NEW.WAV"));
    }
}

TEST_F(ChainWaveTest, ABadPickOrDestinationIsRefusedWithItsMessage) {
    const std::string first = Make("FIRST.WAV", CanonicalWave(firstSamples));
    const std::string second = Make("SECOND.WAV", CanonicalWave(secondSamples));
    // A bare "RIFF" header fails the pick rule and brings "Invalid file.".
    const std::string bad = Make("BAD.WAV", "RIFF....");
    WithDialog([&](Form& dialog) {
        Browse(dialog, Id::kBrowseFirst, first);
        Browse(dialog, Id::kBrowseSecond, second);
        // A pick that fails the rule leaves the field and the kept path.
        Browse(dialog, Id::kBrowseFirst, bad);
        EXPECT_EQ(Text(dialog, Id::kFirstFile), first);
        // A cancelled pick changes nothing either.
        Browse(dialog, Id::kBrowseSecond, std::nullopt);
        EXPECT_EQ(Text(dialog, Id::kSecondFile), second);
        // A destination of another kind, then a declined and a cancelled write.
        ui.ExpectSaveFile(out / "JOINED.TXT");
        ASSERT_TRUE(dialog.Click(Id::kStart));
        // Both No and Cancel stop the write, and the next Start asks again from the save dialog.
        for (Answer answer : {Answer::No, Answer::Cancel}) {
            ui.ExpectSaveFile(out / "JOINED.WAV");
            ui.ExpectMessage("Write file 'JOINED.WAV'?", answer);
            ASSERT_TRUE(dialog.Click(Id::kStart));
        }
        // A cancelled save dialog asks nothing further and writes nothing.
        ui.ExpectSaveFile(std::nullopt);
        ASSERT_TRUE(dialog.Click(Id::kStart));
        EXPECT_FALSE(fs::exists(out / "JOINED.WAV"));
        Start(dialog, out / "joined.wav"); // any letter case
        dialog.Cancel();
    });
    // Both "Invalid file." notices come first: one from the bad pick, one from the .TXT
    // destination.
    EXPECT_EQ(ui.MessageTexts(),
              (Strings{"Invalid file.", "Invalid file.", "Write file 'JOINED.WAV'?",
                       "Write file 'JOINED.WAV'?", "Write file 'joined.wav'?", "File saved."}));
    EXPECT_EQ(ReadFileBytes(out / "joined.wav"), CanonicalWave(firstSamples + secondSamples));
}

TEST_F(ChainWaveTest, ADroppedFileIsTakenAsDroppedAndLinked) {
    const std::string first = Make("FIRST.WAV", CanonicalWave(firstSamples));
    const std::string second = Make("SECOND.WAV", CanonicalWave(secondSamples));
    WithDialog([&](Form& dialog) {
        // Of several dropped files only the first is taken.
        ASSERT_TRUE(dialog.Drop(Id::kFirstFile, {first, second})); // the first only
        ASSERT_TRUE(dialog.Drop(Id::kSecondFile, {second}));
        // The created-file field takes no drop at all.
        EXPECT_FALSE(dialog.Drop(Id::kCreatedFile, {first}));
        EXPECT_EQ(Text(dialog, Id::kFirstFile), first);
        EXPECT_EQ(Text(dialog, Id::kSecondFile), second);
        Start(dialog, out / "JOINED.WAV");
        ASSERT_TRUE(dialog.Click(Id::kEnd));
    });
    EXPECT_EQ(ReadFileBytes(out / "JOINED.WAV"), CanonicalWave(firstSamples + secondSamples));
}

} // namespace
} // namespace qv70::test
