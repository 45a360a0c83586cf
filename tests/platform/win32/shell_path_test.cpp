// The shell path helpers and the rebuilt command line, as tables.
#include "command_line.h"
#include "shell_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One PathCombineA case: directory, file, and the expected result.
struct CombineCase {
    const char* dir;
    const char* file;
    const char* expected;
};

TEST(ShellPath, CombineResolvesDotsAndLetsAnAbsoluteFileWin) {
    // Cases: ".." climbs no higher than the drive root; a file starting with one backslash stays
    // on the directory's drive; a drive letter or a UNC file replaces the directory; "." parts are
    // dropped; forward slashes become backslashes.
    const CombineCase cases[] = {
        {"C:\\WINDOWS", "System32\\drivers\\x.sys", "C:\\WINDOWS\\System32\\drivers\\x.sys"},
        {"C:\\WINDOWS\\", "inf/oem3.inf", "C:\\WINDOWS\\inf\\oem3.inf"},
        {"C:\\WINDOWS", "..\\..\\victim.sys", "C:\\victim.sys"},
        {"C:\\WINDOWS", "\\??\\C:\\victim.sys", "C:\\??\\C:\\victim.sys"},
        {"C:\\WINDOWS", "\\SystemRoot\\x.sys", "C:\\SystemRoot\\x.sys"},
        {"C:\\WINDOWS", "D:\\victim.sys", "D:\\victim.sys"},
        {"C:\\WINDOWS", "\\\\server\\share\\x", "\\\\server\\share\\x"},
        {"C:\\WINDOWS", ".\\inf\\.\\a.inf", "C:\\WINDOWS\\inf\\a.inf"},
    };
    for (const CombineCase& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " + " + c.file);
        // Zeroed, so a result without a terminator would still compare as a string.
        char out[MAX_PATH] = {};
        ASSERT_NE(PathCombineA(out, c.dir, c.file), nullptr);
        EXPECT_STREQ(out, c.expected);
    }
    // A 300-character file name cannot fit in MAX_PATH, so the call returns null and leaves the
    // output buffer as it was.
    char out[MAX_PATH] = "unchanged";
    EXPECT_EQ(PathCombineA(out, "C:\\WINDOWS", std::string(300, 'a').c_str()), nullptr);
    EXPECT_STREQ(out, "unchanged");
}

// A chain of edits on one buffer, each step building on the one before.
TEST(ShellPath, AppendRemoveRenameAndFindName) {
    char path[MAX_PATH] = "C:\\WINDOWS";
    // A leading backslash on the appended part does not give a doubled separator.
    EXPECT_TRUE(PathAppendA(path, "\\inf"));
    EXPECT_STREQ(path, "C:\\WINDOWS\\inf");
    EXPECT_TRUE(PathAppendA(path, "oem3.inf"));
    EXPECT_STREQ(PathFindFileNameA(path), "oem3.inf");
    EXPECT_TRUE(PathRenameExtensionA(path, ".pnf"));
    EXPECT_STREQ(path, "C:\\WINDOWS\\inf\\oem3.pnf");
    EXPECT_TRUE(PathRemoveFileSpecA(path));
    EXPECT_STREQ(path, "C:\\WINDOWS\\inf");
    // These steps go from "C:\\WINDOWS" to "C:\\". The drive root keeps its backslash, and
    // removing once more returns false because nothing is left to remove.
    EXPECT_TRUE(PathRemoveFileSpecA(path));
    EXPECT_TRUE(PathRemoveFileSpecA(path));
    EXPECT_STREQ(path, "C:\\");
    EXPECT_FALSE(PathRemoveFileSpecA(path));

    char plain[MAX_PATH] = "noext";
    // With no extension present, the new one is simply appended.
    EXPECT_TRUE(PathRenameExtensionA(plain, ".pnf"));
    EXPECT_STREQ(plain, "noext.pnf");
    // Forward slashes separate the name too, and in "C:x.dll" the name starts after the colon.
    EXPECT_STREQ(PathFindFileNameA("/opt/x/DrvSweep.so"), "DrvSweep.so");
    EXPECT_STREQ(PathFindFileNameA("C:x.dll"), "x.dll");
}

TEST(CommandLine, ArgumentsWithBlanksAreQuoted) {
    // Arguments with a blank, and the empty argument, are put in double quotes; the others are
    // joined as they are.
    EXPECT_EQ(qv70::win32::CommandLineFromArguments(
                  {"/bin/rundll32", "DrvSweep.dll,RemoveAllDriverInstances", "-compat_id:a b", "", "-x"}),
              "/bin/rundll32 DrvSweep.dll,RemoveAllDriverInstances \"-compat_id:a b\" \"\" -x");
    // The process's own command line must contain test_win32_system_root, so this check passes
    // only in a program run under that name.
    EXPECT_NE(std::strstr(GetCommandLineA(), "test_win32_system_root"), nullptr);
}

} // namespace
