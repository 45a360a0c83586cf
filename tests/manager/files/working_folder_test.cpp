// The working folder on a real temporary folder: private, refuses what others
// planted, one sub-folder per copy, idle pass and exit clean-up.
#include "scoped_env.h"
#include "scratch_dir.h"
#include "working_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace qv70 {
namespace {

using test::FileExists;
using test::WriteFileBytes;

// Uses lstat so a symbolic link's own mode is read, not its target's; the 07777 mask keeps the
// permission, setuid, setgid and sticky bits and drops the file type bits, so 0700 compares
// directly.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class WorkingFolderTest : public ::testing::Test {
protected:
    test::ScratchDir dir{QV70_TEST_TMP};
    // The place where the working folder is expected to live: the scratch folder joined with
    // kFolderName.
    std::string FolderPath() const { return dir / WorkingFolder::kFolderName; }
};

TEST_F(WorkingFolderTest, PreparedFolderIsPrivateAndRemovedAtExit) {
    {
        // Inner scope so the destructor has run before the existence check below.
        WorkingFolder folder(dir.Path());
        EXPECT_EQ(folder.Path(), FolderPath());
        ASSERT_TRUE(folder.Prepare());
        EXPECT_EQ(ModeOf(FolderPath()), 0700u);
        EXPECT_TRUE(folder.Prepare()); // an existing folder is fine
    }
    EXPECT_FALSE(FileExists(FolderPath()));
}

TEST_F(WorkingFolderTest, OurFolderLeftOpenIsClosedToOthers) {
    // mkdir's mode is cut by the process umask, so chmod follows to be sure the folder really is
    // open to everyone before Prepare runs.
    ASSERT_EQ(mkdir(FolderPath().c_str(), 0777), 0);
    ASSERT_EQ(chmod(FolderPath().c_str(), 0777), 0);
    WorkingFolder folder(dir.Path());
    ASSERT_TRUE(folder.Prepare());
    EXPECT_EQ(ModeOf(FolderPath()), 0700u);
}

TEST_F(WorkingFolderTest, PlantedSymbolicLinkIsRefusedAndItsTargetUntouched) {
    const std::string target = dir / "victim";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    WriteFileBytes(target + "/precious", "data");
    // The link takes the working folder's name and points at another folder; Prepare must refuse
    // it rather than use or change what it points to.
    ASSERT_EQ(symlink(target.c_str(), FolderPath().c_str()), 0);
    {
        WorkingFolder folder(dir.Path());
        EXPECT_FALSE(folder.Prepare());
        EXPECT_FALSE(folder.MakeCopyPath("X.WAV").has_value());
    }
    EXPECT_TRUE(FileExists(target + "/precious"));
    // An unchanged 0755 on the link's target shows no permission change was made through the link.
    EXPECT_EQ(ModeOf(target), 0755u);
}

TEST_F(WorkingFolderTest, PlantedFileIsRefused) {
    WriteFileBytes(FolderPath(), "not a folder");
    WorkingFolder folder(dir.Path());
    EXPECT_FALSE(folder.Prepare());
}

TEST_F(WorkingFolderTest, FolderOfAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    ASSERT_EQ(mkdir(FolderPath().c_str(), 0700), 0);
    ASSERT_EQ(chown(FolderPath().c_str(), 65534, 65534), 0);
    WorkingFolder folder(dir.Path());
    EXPECT_FALSE(folder.Prepare());
}

TEST_F(WorkingFolderTest, EachCopyGetsItsOwnPrivateSubFolder) {
    WorkingFolder folder(dir.Path());
    // Both calls use the same file name; each must still get a different sub-folder, and the first
    // call prepares the folder itself.
    const auto a = folder.MakeCopyPath("X.WAV"); // prepares on first use
    const auto b = folder.MakeCopyPath("X.WAV");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    for (const std::string& p : {*a, *b}) {
        const std::filesystem::path path(p);
        EXPECT_EQ(path.filename(), "X.WAV");
        EXPECT_EQ(path.parent_path().parent_path(), FolderPath());
        EXPECT_EQ(ModeOf(path.parent_path()), 0700u);
    }
    // An empty name, the two dot names and a name holding a separator are all refused.
    for (const char* bad : {"", ".", "..", "a/b.WAV"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(folder.MakeCopyPath(bad).has_value());
    }
}

TEST_F(WorkingFolderTest, IdlePassDeletesRegisteredCopiesOnly) {
    WorkingFolder folder(dir.Path());
    const auto copy = folder.MakeCopyPath("X.WAV");
    ASSERT_TRUE(copy);
    WriteFileBytes(*copy, "copy");
    const std::string other = FolderPath() + "/OTHER.WAV";
    WriteFileBytes(other, "other");
    // Only the copy made through MakeCopyPath is deleted, together with its sub-folder; OTHER.WAV
    // was written straight into the folder and is kept.
    folder.DeleteRegisteredFiles();
    EXPECT_FALSE(FileExists(*copy));
    EXPECT_FALSE(FileExists(std::filesystem::path(*copy).parent_path()));
    EXPECT_TRUE(FileExists(other));
    folder.DeleteRegisteredFiles(); // the list was taken over: nothing left to do
    EXPECT_TRUE(FileExists(other));
}

TEST_F(WorkingFolderTest, ExitKeepsTheSubFolderOfAProcessStillRunning) {
    // Sub-folder names here have the form process id, dash, suffix; the three cover a live
    // process, a process id unlikely to exist, and a name not of that form.
    const std::string running = FolderPath() + "/1-abcdef"; // pid 1 always runs
    const std::string ended = FolderPath() + "/999999999-abcdef";
    const std::string foreign = FolderPath() + "/not-ours";
    {
        WorkingFolder folder(dir.Path());
        ASSERT_TRUE(folder.Prepare());
        for (const std::string& d : {running, ended, foreign}) {
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
            WriteFileBytes(d + "/X.WAV", "x");
        }
        const auto mine = folder.MakeCopyPath("MINE.WAV");
        ASSERT_TRUE(mine);
        WriteFileBytes(*mine, "mine");
        WriteFileBytes(FolderPath() + "/LOOSE.WAV", "loose");
    }
    EXPECT_TRUE(FileExists(running + "/X.WAV"));
    EXPECT_TRUE(FileExists(foreign + "/X.WAV"));
    EXPECT_FALSE(FileExists(ended));
    EXPECT_FALSE(FileExists(FolderPath() + "/LOOSE.WAV"));
    // Exactly two entries remain, the running process's sub-folder and the foreign one; this
    // folder's own sub-folder for MINE.WAV is gone as well.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FolderPath()), {}), 2);
}

TEST(UserTempFolder, ComesFromTmpdir) {
    // TMPDIR is set for this test and changed below through Set.
    test::ScopedEnv tmpdir("TMPDIR", "/some/where");
    EXPECT_EQ(UserTempFolder(), "/some/where");
    // A default-built WorkingFolder takes its base from UserTempFolder.
    EXPECT_EQ(WorkingFolder().Path(), std::string("/some/where/") + WorkingFolder::kFolderName);
    // An empty TMPDIR and then an absent one both fall back to /tmp.
    tmpdir.Set("");
    EXPECT_EQ(UserTempFolder(), "/tmp");
    tmpdir.Set(std::nullopt);
    EXPECT_EQ(UserTempFolder(), "/tmp");
}

} // namespace
} // namespace qv70
