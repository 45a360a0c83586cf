// The audition group through the main form: the fill posted and run from the
// message loop, the sample-data disc, Select folder, a fill asked for from
// inside a running fill's pump, and listening with a recording player.
#include "audition_fixture.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

namespace qv70::test {
namespace {

namespace fs = std::filesystem;
using namespace mainform;

class AuditionViewTest : public ::testing::Test, protected AuditionForm {
protected:
    AuditionViewTest() {
        // Work the view posts to itself is queued here rather than sent to a real loop, so each
        // test decides when it runs.
        view.postToSelf = [this](std::function<void()> work) { posted.push_back(std::move(work)); };
    }

    // The message loop: runs what was posted, in order, until nothing is left.
    void RunPosted() {
        // Takes from the front each time, so work runs in posting order and work posted while
        // running is run in the same call.
        while (!posted.empty()) {
            auto work = std::move(posted.front());
            posted.pop_front();
            work();
        }
    }

    // The root of the tree and the names below it, in order.
    std::vector<std::string> Shown() {
        // Ids are read from 0 upward; the tests expect the root first, then each folder followed
        // by what it holds.
        std::vector<std::string> names;
        const SampleTree& tree = view.GetSampleTree();
        for (std::size_t id = 0; id < tree.Size(); ++id)
            names.push_back(tree.Item(int(id)).text);
        return names;
    }

    int ItemNamed(const std::string& text) {
        const SampleTree& tree = view.GetSampleTree();
        for (std::size_t id = 0; id < tree.Size(); ++id)
            if (tree.Item(int(id)).text == text)
                return int(id);
        // Fails the test but returns kNoItem so the caller can go on.
        ADD_FAILURE() << "no item " << text;
        return SampleTree::kNoItem;
    }

    // No mounted disc counts: the sample disc is what the test names.
    ScopedEnv disc{"QV70_SAMPLE_DISC", scratch / "no-disc"};
    // The view's own message queue, filled by postToSelf and emptied by RunPosted.
    std::deque<std::function<void()>> posted;
};

TEST_F(AuditionViewTest, TheFirstFillIsPostedAndFindsTheSampleDisc) {
    Touch(scratch / "disc/English/Sample data/Sign/SIGN0010.WAV");
    Touch(scratch / "disc/English/Sample data/BGM/BGM_0001.WAV");
    // The root shown is the disc's English sample-data folder, not the disc itself.
    disc.Set(scratch / "disc");

    view.RequestSampleTreeFill();
    EXPECT_EQ(view.GetSampleTree().Size(), 0u) << "the fill waits for the message loop";
    RunPosted();

    EXPECT_EQ(Shown(), (std::vector<std::string>{scratch / "disc/English/Sample data", "BGM", "BGM_0001.WAV",
                                                 "Sign", "SIGN0010.WAV"}));
    EXPECT_EQ(document.SampleRoot(), scratch / "disc/English/Sample data");
    ASSERT_EQ(ui.MessageWindows().size(), 1u);
    const MessageWindowRecord& window = *ui.MessageWindows().front();
    // The message window shows while searching, is emptied when the search ends, and is then
    // closed.
    EXPECT_EQ(window.texts, (std::vector<std::string>{"Searching for sample wave data...", ""}));
    EXPECT_EQ(window.owner, &view);
    EXPECT_FALSE(window.open);
    EXPECT_EQ(ui.WaitCursorUses(), 1) << "the disc search shows the wait cursor";
    EXPECT_EQ(ui.WaitCursorDepth(), 0);
}

TEST_F(AuditionViewTest, WithoutDiscOrFolderTheTreeHoldsNoDiskAlone) {
    view.RequestSampleTreeFill();
    RunPosted();
    // With nothing found, the tree holds one item reading (No Disk), and the document's root reads
    // the same.
    EXPECT_EQ(Shown(), std::vector<std::string>{"(No Disk)"});
    EXPECT_EQ(document.SampleRoot(), "(No Disk)");
    // Nothing to play or drag from it.
    view.SelectSampleItem(0);
    view.Click(kStartAudition);
    view.DoubleClickSampleItem(0);
    EXPECT_TRUE(player.calls.empty());
    EXPECT_FALSE(view.GetSampleTree().DragAllowed());
    EXPECT_EQ(ui.Unanswered(), 0u);
}

TEST_F(AuditionViewTest, SelectFolderFillsFromTheChosenFolderAndCancelGivesNoDisk) {
    Touch(scratch / "mine/Chime.wav");
    // The folder chosen ends with a slash, but the root shown has none.
    ui.ExpectFolder(fs::path(scratch / "mine/"));
    ASSERT_TRUE(view.Click(kSelectFolder));
    RunPosted();
    EXPECT_EQ(Shown(), (std::vector<std::string>{scratch / "mine", "Chime.wav"}));
    ASSERT_EQ(ui.Asked().size(), 1u);
    EXPECT_EQ(ui.Asked()[0].folder.title, "Select folder");

    // Cancelling the browser leaves (No Disk) instead of keeping the previous folder.
    ui.ExpectFolder(std::nullopt);
    ASSERT_TRUE(view.Click(kSelectFolder));
    RunPosted();
    EXPECT_EQ(Shown(), std::vector<std::string>{"(No Disk)"});
    EXPECT_EQ(ui.Asked()[1].folder.startFolder, scratch / "mine") << "the browser opens at the root shown";
    EXPECT_EQ(ui.Unanswered(), 0u);
}

// The user picks another folder while the first fill still runs: its posted
// fill arrives inside the running fill's pump.
TEST_F(AuditionViewTest, AFillAskedForDuringAFillEndsItAndFillsOnceForTheNewestRoot) {
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"})
        Touch(fs::path(scratch / "first") / name);
    Touch(scratch / "second/Only.wav");
    document.SetSampleRoot(scratch / "first");
    bool chosen = false;
    // The running fill's message-window pump clicks Select folder once and then runs the posted
    // work, so the second fill starts inside the first one's pump.
    ui.onMessagePump = [&](MessageWindowRecord&) {
        if (!chosen) {
            chosen = true;
            ui.ExpectFolder(fs::path(scratch / "second"));
            view.Click(kSelectFolder);
        }
        RunPosted();
    };

    view.RequestSampleTreeFill();
    RunPosted();

    // Only the second folder is shown, so the first fill stopped and did not add its files to the
    // new tree.
    EXPECT_EQ(Shown(), (std::vector<std::string>{scratch / "second", "Only.wav"}));
    EXPECT_EQ(ui.MessageWindows().size(), 2u) << "the first fill ended, one more ran";
    EXPECT_TRUE(posted.empty());
    const SampleTree& tree = view.GetSampleTree();
    // Each child's parent link points back to the item that lists it, so the tree was not built
    // from the two fills mixed together.
    for (std::size_t id = 0; id < tree.Size(); ++id)
        for (int child : tree.Item(int(id)).children)
            EXPECT_EQ(tree.Item(child).parent, int(id));
}

TEST_F(AuditionViewTest, EscapeOnTheMessageWindowEndsTheFill) {
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        Touch(fs::path(scratch / "first") / name);
    document.SetSampleRoot(scratch / "first");
    // Escape at the first pump ends the fill with only the root added, and the window is closed
    // afterwards.
    ui.onMessagePump = [](MessageWindowRecord& window) { window.escapePressed = true; };
    view.RequestSampleTreeFill();
    RunPosted();
    EXPECT_EQ(Shown(), std::vector<std::string>{scratch / "first"});
    EXPECT_FALSE(ui.MessageWindows().front()->open);
}

TEST_F(AuditionViewTest, DoubleClickPlaysWaveFilesOnly) {
    Touch(scratch / "s/a.wav");
    Touch(scratch / "s/B.WAV");
    Touch(scratch / "s/c.txt");
    Touch(scratch / "s/Sub/d.wav");
    document.SetSampleRoot(scratch / "s");
    view.RequestSampleTreeFill();
    RunPosted();

    struct Case {
        const char* item;
        std::vector<std::string> calls;
    };
    // Names ending in .wav play in either letter case, also inside subfolders; folders and other
    // files make no call.
    const Case cases[] = {
        {"a.wav", {"play " + scratch / "s/a.wav"}},
        {"B.WAV", {"play " + scratch / "s/B.WAV"}},
        {"c.txt", {}},
        {"Sub", {}},
        {"d.wav", {"play " + scratch / "s/Sub/d.wav"}},
    };
    for (const Case& c : cases) {
        player.calls.clear();
        view.DoubleClickSampleItem(ItemNamed(c.item));
        EXPECT_EQ(player.calls, c.calls) << c.item;
    }
}

TEST_F(AuditionViewTest, StartPlaysTheSelectedItemAndStopStops) {
    Touch(scratch / "s/a.wav");
    Touch(scratch / "s/notes.txt");
    document.SetSampleRoot(scratch / "s");
    view.RequestSampleTreeFill();
    RunPosted();

    ASSERT_TRUE(view.Click(kStartAudition));
    EXPECT_TRUE(player.calls.empty()) << "nothing selected";

    view.SelectSampleItem(ItemNamed("a.wav"));
    view.Click(kStartAudition);
    view.Click(kStopAudition);
    // Any other item goes to the player too, which answers with its default sound.
    view.SelectSampleItem(ItemNamed("notes.txt"));
    view.Click(kStartAudition);
    // Item 0 is the root, so its folder path goes to the player.
    view.SelectSampleItem(0);
    view.Click(kStartAudition);
    EXPECT_EQ(player.calls,
              (std::vector<std::string>{"play " + scratch / "s/a.wav", "stop",
                                        "play " + scratch / "s/notes.txt", "play " + scratch / "s"}));
}

TEST_F(AuditionViewTest, AFillForgetsTheSelection) {
    Touch(scratch / "s/a.wav");
    document.SetSampleRoot(scratch / "s");
    view.RequestSampleTreeFill();
    RunPosted();
    view.SelectSampleItem(ItemNamed("a.wav"));
    // A second fill rebuilds the tree, so the earlier selection is dropped and Start plays
    // nothing.
    view.RequestSampleTreeFill();
    RunPosted();
    EXPECT_EQ(view.SelectedSampleItem(), SampleTree::kNoItem);
    view.Click(kStartAudition);
    EXPECT_TRUE(player.calls.empty());
}

} // namespace
} // namespace qv70::test
