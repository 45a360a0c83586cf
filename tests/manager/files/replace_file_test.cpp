// Saving replaces a file whole or not at all.
#include "replace_file.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace qv70;
namespace fs = std::filesystem;

namespace {

class ReplaceFile : public ::testing::Test {
protected:
    // A test may leave the folder itself read-only.
    void TearDown() override { fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add); }
    // Reads the file in binary mode so the "\r\n" pair and the trailing 0x1A byte come back
    // exactly as written, with no newline translation.
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Counts only the entries directly inside m_dir; the tests expect 1, the target itself, so any
    // leftover helper file next to it would raise the count.
    size_t EntryCount() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(m_dir), {}));
    }

    qv70::test::ScratchDir m_scratch{QV70_TEST_TMP};
    // Initialised from m_scratch, so m_scratch must stay declared above it: members are built in
    // declaration order.
    fs::path m_dir = m_scratch.Path();
};

} // namespace

TEST_F(ReplaceFile, CreatesAndReplacesAlsoReadOnly) {
    const fs::path target = m_dir / "QV70.CSV";
    ASSERT_TRUE(ReplaceFileContents(target.string(), std::string("one\r\n\x1A")));
    EXPECT_EQ(Read(target), "one\r\n\x1A");
    // The target is now read-only for everyone, yet the next call is still expected to succeed and
    // change its content.
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(ReplaceFileContents(target.string(), "two"));
    EXPECT_EQ(Read(target), "two");
    EXPECT_EQ(EntryCount(), 1u); // no temporary file left
}

TEST_F(ReplaceFile, FailureKeepsTheOldFileAndLeavesNothing) {
    const fs::path target = m_dir / "QV70.CSV";
    ASSERT_TRUE(ReplaceFileContents(target.string(), "old"));
    std::string reason;
    // A path naming an existing folder must fail, and the reason text must contain that path.
    EXPECT_FALSE(ReplaceFileContents(m_dir.string(), "x", &reason)); // a folder is no file
    EXPECT_NE(reason.find(m_dir.string()), std::string::npos);
    // The parent folder "no" does not exist, so this call must fail too.
    EXPECT_FALSE(ReplaceFileContents((m_dir / "no" / "QV70.CSV").string(), "x", &reason));

    if (::geteuid() != 0) { // root writes into read-only folders
        // With only read and search rights on the folder, no new entry can be created in it, so
        // the save must fail.
        fs::permissions(m_dir, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(ReplaceFileContents(target.string(), "new", &reason));
        fs::permissions(m_dir, fs::perms::owner_all);
    }
    // After all three failures the old content and the single entry remain.
    EXPECT_EQ(Read(target), "old");
    EXPECT_EQ(EntryCount(), 1u);
}
