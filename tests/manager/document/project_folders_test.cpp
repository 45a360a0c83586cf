// Project names as folder names, folder identity, and carrying wave files
// into another project folder without ever replacing or self-copying.
#include "file_error_message.h"
#include "project_folders.h"
#include "replace_file.h"
#include "scoped_env.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace qv70;
namespace fs = std::filesystem;

namespace {

class ProjectFolders : public ::testing::Test {
protected:
    // Each test starts with two sibling folders, A and B, in a fresh scratch directory.
    void SetUp() override {
        fs::create_directories(m_dir / "A");
        fs::create_directories(m_dir / "B");
    }

    void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // m_scratch is declared before m_dir so it is constructed first, since m_dir is initialised
    // from its path.
    qv70::test::ScratchDir m_scratch{QV70_TEST_TMP};
    fs::path m_dir = m_scratch.Path();
};

} // namespace

TEST(ProjectNames, WhichNamesCanNameAFolder) {
    struct Case {
        std::string name;
        bool usable;
    };
    // Names of 128 bytes and names with non-ASCII bytes pass. A leading or trailing space, a
    // trailing dot, dot names, path separators, a drive colon, wildcard or redirection characters,
    // quotes or control bytes make a name unusable.
    const Case cases[] = {
        {"Shop", true},    {"TEST MODE", true}, {"caf\xE9 2", true}, {std::string(128, 'n'), true},
        {"", false},       {" lead", false},    {"trail ", false},   {"trail.", false},
        {".", false},      {"..", false},       {"a/b", false},      {"..\\up", false},
        {"C:", false},     {"a*b", false},      {"a?b", false},      {"a\"b", false},
        {"a<b", false},    {"a>b", false},      {"a|b", false},      {"tab\there", false},
        {"\nline", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsUsableProjectName(c.name), c.usable);
    }
}

TEST(ProjectNames, FoldersAndRoot) {
    // Case folding covers ASCII letters only, and the lengths must match.
    EXPECT_TRUE(EqualIgnoringCase("Shop", "sHOP"));
    EXPECT_FALSE(EqualIgnoringCase("Shop", "Shops"));
    EXPECT_FALSE(EqualIgnoringCase("\xE9", "\xC9")); // only ASCII letters fold
    EXPECT_EQ(LastComponent("/a/b"), "b");
    // A trailing slash is ignored, and the bare root has no last component.
    EXPECT_EQ(LastComponent("/a/b/"), "b");
    EXPECT_EQ(LastComponent("/"), "");

    {
        // An absolute XDG_DATA_HOME is used with QV70/PROJECT appended; a relative one falls back
        // to .local/share under the home folder.
        test::ScopedEnv dataHome("XDG_DATA_HOME", "/data/home");
        EXPECT_EQ(DefaultProjectRoot(), "/data/home/QV70/PROJECT");
        dataHome.Set("relative"); // not absolute: ignored, as the convention says
        EXPECT_NE(DefaultProjectRoot().find("/.local/share/QV70/PROJECT"), std::string::npos);
    }

    // ENOENT and ENOSPC have their own texts; any other errno gets the general message.
    EXPECT_EQ(FileErrorMessage(ENOENT, "/x/QV70.CSV"), "/x/QV70.CSV was not found.");
    EXPECT_EQ(FileErrorMessage(ENOSPC, "/x"), "Disk full while accessing /x.");
    EXPECT_EQ(FileErrorMessage(EIO, "/x"), "An unexpected error occurred while accessing /x.");
}

TEST_F(ProjectFolders, SameFolderByTextOrOnDisk) {
    fs::create_directory_symlink(m_dir / "A", m_dir / "linkA");
    EXPECT_TRUE(IsSameFolder((m_dir / "A").string(), (m_dir / "A").string()));
    // Folders match after lexical normalisation or by resolving symlinks, while a name that
    // differs only in case is a different folder.
    EXPECT_TRUE(IsSameFolder((m_dir / "A").string(), (m_dir / "B" / ".." / "A").string()));
    EXPECT_TRUE(IsSameFolder((m_dir / "A").string(), (m_dir / "linkA").string()));
    EXPECT_FALSE(IsSameFolder((m_dir / "A").string(), (m_dir / "B").string()));
    EXPECT_FALSE(IsSameFolder((m_dir / "A").string(), (m_dir / "a").string())); // two folders here
    // PrepareProjectRoot creates every missing level of the path.
    EXPECT_TRUE(PrepareProjectRoot((m_dir / "root" / "QV70" / "PROJECT").string()));
    EXPECT_TRUE(fs::is_directory(m_dir / "root" / "QV70" / "PROJECT"));
}

TEST_F(ProjectFolders, CopyProjectWavesCarriesWithoutReplacing) {
    Write(m_dir / "A" / "ONE.WAV", "one");
    Write(m_dir / "A" / "TWO.WAV", "two-new");
    Write(m_dir / "B" / "TWO.WAV", "two-old");
    // The array holds four slot names. The empty and (no file) slots are skipped, ONE.WAV is
    // copied, and TWO.WAV already exists in B, so B keeps its own bytes and ends with exactly two
    // entries.
    const std::array<std::string, 4> names{"ONE.WAV", "TWO.WAV", "(no file)", ""};
    EXPECT_TRUE(CopyProjectWaves(names, (m_dir / "A").string(), (m_dir / "B").string()));
    EXPECT_EQ(Read(m_dir / "B" / "ONE.WAV"), "one");
    EXPECT_EQ(Read(m_dir / "B" / "TWO.WAV"), "two-old"); // never replaced
    EXPECT_FALSE(fs::exists(m_dir / "B" / "(no file)"));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "B"), {}), 2);
}

TEST_F(ProjectFolders, CopyProjectWavesFailures) {
    // A real name whose file is missing is a failure ...
    EXPECT_FALSE(CopyProjectWaves({"GONE.WAV", "", "", ""}, (m_dir / "A").string(), (m_dir / "B").string()));
    // ... names that leave the folder are never followed ...
    Write(m_dir / "SECRET.WAV", "secret");
    // Names that are not plain file names are skipped rather than failing the call, so B stays
    // empty and SECRET.WAV outside A is never read.
    EXPECT_TRUE(CopyProjectWaves({"../SECRET.WAV", "..", "/etc/passwd", ""}, (m_dir / "A").string(),
                                 (m_dir / "B").string()));
    EXPECT_TRUE(fs::is_empty(m_dir / "B"));
    // ... and a folder is never copied onto itself, under any spelling.
    Write(m_dir / "A" / "ONE.WAV", "one");
    fs::create_directory_symlink(m_dir / "A", m_dir / "linkA");
    // Copying through a symlink back into A is treated as the same folder: the call succeeds and
    // A's file is left unchanged.
    EXPECT_TRUE(
        CopyProjectWaves({"ONE.WAV", "", "", ""}, (m_dir / "A").string(), (m_dir / "linkA").string()));
    EXPECT_EQ(Read(m_dir / "A" / "ONE.WAV"), "one");
}

TEST_F(ProjectFolders, CopyFileIfAbsent) {
    // The 100000-byte source checks that large content arrives whole.
    Write(m_dir / "A" / "S.WAV", std::string(100000, 's'));
    Write(m_dir / "B" / "T.WAV", "kept");
    EXPECT_TRUE(CopyFileIfAbsent((m_dir / "A" / "S.WAV").string(), (m_dir / "B" / "S.WAV").string()));
    EXPECT_EQ(Read(m_dir / "B" / "S.WAV"), std::string(100000, 's'));
    std::string reason;
    errno = 0;
    // An existing destination fails with errno EEXIST and a reason text, and its bytes stay as
    // they were. A folder as source and a missing destination folder also fail.
    EXPECT_FALSE(
        CopyFileIfAbsent((m_dir / "A" / "S.WAV").string(), (m_dir / "B" / "T.WAV").string(), &reason));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Read(m_dir / "B" / "T.WAV"), "kept");
    EXPECT_FALSE(CopyFileIfAbsent((m_dir / "A").string(), (m_dir / "B" / "D.WAV").string(), &reason));
    EXPECT_FALSE(
        CopyFileIfAbsent((m_dir / "A" / "S.WAV").string(), (m_dir / "none" / "S.WAV").string(), &reason));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "B"), {}), 2); // no temporary left
}
