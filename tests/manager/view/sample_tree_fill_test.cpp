// The audition tree's model and its fill over a real temporary folder tree:
// name order ignoring case, links and unreadable folders, one icon lookup
// per extension, "(No Disk)", and a fill stopped by its pump.
#include "icon_cache.h"
#include "sample_lister.h"
#include "sample_tree.h"
#include "sample_tree_fill.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace qv70::test {
namespace {

namespace fs = std::filesystem;

// Hands out a new index per lookup and counts them.
class CountingIcons final : public SampleIconProvider {
public:
    // Two indices are drawn per call, and a braced list is evaluated left to right, so each folder
    // lookup gets a fresh pair whose first member is the lower number.
    IconPair FolderIcons(const std::string&) override {
        ++folderLookups;
        return {next++, next++};
    }
    // Counts are keyed by the extension exactly as spelled, so ".WAV" and ".Wav" land under
    // different keys. The test folds them together later, and both members of the pair carry the
    // same index.
    IconPair FileIcons(const std::string& path) override {
        ++fileLookups[fs::path(path).extension().string()];
        const int icon = next++;
        return {icon, icon};
    }
    int folderLookups = 0;
    std::map<std::string, int> fileLookups; // by extension as spelled
    int next = 0;
};

// The tree as indented lines: "name" for a file, "name/" for an item with the
// has-children mark.
void Dump(const SampleTree& tree, int item, int depth, std::string& out) {
    const SampleItem& it = tree.Item(item);
    // Indents by two spaces per depth, so "readme.TXT" at depth 2 becomes "    readme.TXT\n". The
    // slash comes only from hasChildren, not from being a folder: an unreadable folder still
    // prints "locked/" and the link "up" prints without one.
    out += std::string(std::size_t(depth) * 2, ' ') + it.text + (it.hasChildren ? "/" : "") + "\n";
    for (int child : it.children)
        Dump(tree, child, depth + 1, out);
}

// Walks the top-level items in order and each item's children depth first, so the text mirrors the
// child order that the fill produced.
std::string Dump(const SampleTree& tree) {
    std::string out;
    for (int top : tree.TopLevel())
        Dump(tree, top, 0, out);
    return out;
}

void Touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

class SampleTreeFillTest : public ::testing::Test {
protected:
    // Names mix letter case so that case-blind order shows: alpha.WAV, Beta.Wav, bgm, locked,
    // notes.txt, Sign, Zeta.wav. Sign/up links back to the root itself, so a fill that followed it
    // would recurse.
    SampleTreeFillTest() : root(fs::path(scratch.Path()) / "Sample data") {
        fs::create_directories(root / "bgm" / "Deep");
        fs::create_directories(root / "Sign");
        fs::create_directories(root / "locked");
        Touch(root / "Zeta.wav");
        Touch(root / "alpha.WAV");
        Touch(root / "Beta.Wav");
        Touch(root / "notes.txt");
        Touch(root / "bgm" / "b2.wav");
        Touch(root / "bgm" / "B1.WAV");
        Touch(root / "bgm" / "Deep" / "readme.TXT");
        Touch(root / "Sign" / "SIGN0010.WAV");
        Touch(root / "locked" / "hidden.wav");
        fs::create_directory_symlink("..", root / "Sign" / "up");
        fs::permissions(root / "locked", fs::perms::none);
    }
    // Gives the owner back full access so that the scratch folder can be removed together with
    // locked/hidden.wav.
    ~SampleTreeFillTest() override { fs::permissions(root / "locked", fs::perms::owner_all); }

    // The superuser reads a folder without permissions all the same.
    bool LockedIsReadable() const { return ::access((root / "locked").c_str(), R_OK) == 0; }

    // Declared before root, and members are built in declaration order, so scratch already exists
    // when root's initializer calls scratch.Path().
    ScratchDir scratch{QV70_TEST_TMP};
    fs::path root;
    SampleTree tree;
    FileSystemLister lister;
    CountingIcons icons;
};

TEST_F(SampleTreeFillTest, FillsTheFolderTreeInNameOrderWithoutEnteringLinks) {
    // A pump that always returns true lets the fill run to its end.
    SampleTreeFill fill(tree, lister, icons, [] { return true; });
    ASSERT_TRUE(fill.Fill(root.string()));

    // Whether hidden.wav shows depends on the account running the test. Either way the folder
    // itself is listed and marked as having children.
    const std::string locked = LockedIsReadable() ? "  locked/\n    hidden.wav\n" : "  locked/\n";
    EXPECT_EQ(Dump(tree), root.string() +
                              "/\n"
                              "  alpha.WAV\n"
                              "  Beta.Wav\n"
                              "  bgm/\n"
                              "    B1.WAV\n"
                              "    b2.wav\n"
                              "    Deep/\n"
                              "      readme.TXT\n" +
                              locked +
                              "  notes.txt\n"
                              "  Sign/\n"
                              "    SIGN0010.WAV\n"
                              "    up\n"
                              "  Zeta.wav\n");
    EXPECT_EQ(tree.Look(), SampleTreeLook::Folders);
    EXPECT_TRUE(tree.DragAllowed());
}

TEST_F(SampleTreeFillTest, LooksIconsUpOncePerExtensionAndOnceForAllFolders) {
    SampleTreeFill fill(tree, lister, icons, [] { return true; });
    ASSERT_TRUE(fill.Fill(root.string()));

    // The root's own pair, then one pair shared by every folder.
    EXPECT_EQ(icons.folderLookups, 2);
    // Each extension spelling's count is passed through IconCache::ExtensionKey, and anything
    // whose key is not "WAV" counts as text. With one lookup per key, the three wave spellings
    // must add up to 1, and so must ".txt" plus ".TXT".
    int wave = 0;
    int text = 0;
    for (const auto& [extension, count] : icons.fileLookups)
        (IconCache::ExtensionKey(extension) == "WAV" ? wave : text) += count;
    EXPECT_EQ(wave, 1);
    EXPECT_EQ(text, 1);
    // Files of one kind share their pair, whatever the letter case.
    const SampleItem& rootItem = tree.Item(tree.TopLevel().front());
    // By the name order, the root's first two children are alpha.WAV and Beta.Wav, whose
    // extensions differ only in case.
    EXPECT_EQ(tree.Item(rootItem.children[0]).icons, tree.Item(rootItem.children[1]).icons);
}

TEST_F(SampleTreeFillTest, ItemPathsKeepTheirCase) {
    SampleTreeFill fill(tree, lister, icons, [] { return true; });
    ASSERT_TRUE(fill.Fill(root.string()));
    std::map<std::string, std::string> pathByName;
    // Items are numbered 0 to Size()-1. Every name in this tree is unique, and the root's text is
    // its full path, so each name maps to exactly one path.
    for (std::size_t id = 0; id < tree.Size(); ++id)
        pathByName[tree.Item(int(id)).text] = tree.ItemPath(int(id));
    EXPECT_EQ(pathByName["readme.TXT"], (root / "bgm" / "Deep" / "readme.TXT").string());
    EXPECT_EQ(pathByName["Beta.Wav"], (root / "Beta.Wav").string());
    EXPECT_EQ(pathByName[root.string()], root.string());
    EXPECT_TRUE(fs::exists(pathByName["SIGN0010.WAV"]));
}

TEST_F(SampleTreeFillTest, APumpThatSaysStopEndsTheFillWithWhatWasMade) {
    int pumps = 0;
    // The pump answers true twice and false on its third call. The fill then stops, returns false
    // and keeps the items it already made.
    SampleTreeFill fill(tree, lister, icons, [&] { return ++pumps < 3; });
    EXPECT_FALSE(fill.Fill(root.string()));
    // The root, alpha.WAV and Beta.Wav.
    EXPECT_EQ(tree.Size(), 3u);
    EXPECT_EQ(pumps, 3);
}

TEST_F(SampleTreeFillTest, AMissingRootGivesTheRootItemAlone) {
    SampleTreeFill fill(tree, lister, icons, [] { return true; });
    // A root that does not exist still returns true. It yields only the root item, which carries
    // the children mark.
    EXPECT_TRUE(fill.Fill((root / "gone").string()));
    EXPECT_EQ(Dump(tree), (root / "gone").string() + "/\n");
}

TEST(SampleTree, NoDiskIsOneItemWithoutIconsOrDragging) {
    SampleTree tree;
    FileSystemLister lister;
    CountingIcons icons;
    // A stale item is placed first, so the single item left afterwards shows that the fill cleared
    // the tree.
    tree.Insert(SampleTree::kNoItem, "old", {}, true);
    SampleTreeFill fill(tree, lister, icons, [] { return true; });
    EXPECT_TRUE(fill.Fill(std::string(kNoDisk)));
    ASSERT_EQ(tree.Size(), 1u);
    EXPECT_EQ(tree.Item(0).text, "(No Disk)");
    EXPECT_FALSE(tree.Item(0).hasChildren);
    EXPECT_FALSE(tree.Item(0).icons.Fetched());
    EXPECT_FALSE(tree.DragAllowed());
    EXPECT_EQ(icons.folderLookups, 0);
}

TEST(SampleTree, ItemPathJoinsWithOneSlash) {
    struct Case {
        std::string root;
        std::vector<std::string> below;
        std::string path;
    };
    // The cases cover "/" alone, "/" with names below it (no doubled slash), a root containing a
    // space, and a root that ends in a slash ("/cd/" plus "x" gives "/cd/x").
    const Case cases[] = {
        {"/", {}, "/"},
        {"/", {"media", "a.wav"}, "/media/a.wav"},
        {"/cd/English/Sample data", {"BGM", "BGM_0001.WAV"}, "/cd/English/Sample data/BGM/BGM_0001.WAV"},
        {"/cd/", {"x"}, "/cd/x"},
    };
    for (const Case& c : cases) {
        SampleTree tree;
        int item = tree.Insert(SampleTree::kNoItem, c.root, {}, true);
        for (const std::string& name : c.below)
            item = tree.Insert(item, name, {}, false);
        EXPECT_EQ(tree.ItemPath(item), c.path) << c.root;
    }
}

} // namespace
} // namespace qv70::test
