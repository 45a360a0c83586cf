// The QV70man program as a user starts it.
#include "run_process.h"
#include "scratch_dir.h"
#include "single_instance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace qv70 {
namespace {

namespace fs = std::filesystem;

TEST(QV70manProgram, SecondInstanceEndsAtOnceWithoutAWindowOrMessage) {
    const test::ScratchDir scratch(QV70_TEST_TMP);
    const fs::path root = scratch.Path();
    fs::permissions(root, fs::perms::owner_all);
    // This test is the first instance: it holds the program's lock.
    auto first = SingleInstanceLock::Acquire(root.string());
    ASSERT_NE(first, nullptr);
    const std::string env = "XDG_RUNTIME_DIR=" + test::ShellQuote(root.string()) +
                            " TMPDIR=" + test::ShellQuote(root.string()) + " QT_QPA_PLATFORM=offscreen ";
    const test::ProcessResult result = test::RunProcess(env + "timeout 60 " + test::ShellQuote(QV70_MAN));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(fs::exists(root / "{A037826A-BB7D-4099-992F-3B0A817AC2DE}"));
}

} // namespace
} // namespace qv70

namespace qv70 {
namespace {

TEST(QV70manProgram, TerminationSignalEndsCleanlyAndRemovesTheWorkingFolder) {
    const test::ScratchDir scratch(QV70_TEST_TMP);
    const fs::path root = scratch.Path();
    fs::permissions(root, fs::perms::owner_all);
    const std::string folder = test::ShellQuote((root / "{A037826A-BB7D-4099-992F-3B0A817AC2DE}").string());
    // Waits (at most 60 s) for the running program's working folder, then
    // asks it to end as a logout would.
    const std::string script =
        "XDG_RUNTIME_DIR=" + test::ShellQuote(root.string()) + " TMPDIR=" + test::ShellQuote(root.string()) +
        " QT_QPA_PLATFORM=offscreen " + test::ShellQuote(QV70_MAN) + " 2>/dev/null & pid=$!; " +
        "for i in $(seq 600); do [ -d " + folder + " ] && break; sleep 0.1; done; " +
        "kill -TERM $pid; wait $pid; echo \"exit $?\"; [ -e " + folder + " ] && echo left-behind; true";
    const test::ProcessResult result = test::RunProcess(script);
    EXPECT_EQ(result.output, "exit 0\n");
}

} // namespace
} // namespace qv70
