// The qv70 program as a user runs it: exit codes and the text of --help / --version.
#include "run_process.h"

#include <gtest/gtest.h>

using qv70::test::RunProcess;
using qv70::test::ShellQuote;

TEST(CliMain, ExitCodesAndTexts) {
    struct Case {
        const char* args;
        int exitCode;
        const char* textShown;
    };
    const Case cases[] = {
        {"--help", 0, "Usage:"},
        {"--version", 0, "qv70 5.0.0"},
        {"--no-such-flag", 2, "Run with --help"},
        {"", 2, "A subcommand is required"},
    };
    const std::string cli = ShellQuote(QV70_CLI);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = RunProcess(cli + " " + c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.textShown), std::string::npos) << r.output;
    }
}
