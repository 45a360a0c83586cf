// The unit commands of qv70 without a device library next to the program:
// every unit is absent, so each command must end with the system's message
// and exit 1; bad command lines exit 2 before any device traffic.
#include "run_process.h"

#include <gtest/gtest.h>

#include <string>

namespace qv70::test {
namespace {

ProcessResult Qv70(const std::string& args) {
    return RunProcess(std::string(QV70_CLI) + " " + args + " 2>&1");
}

TEST(UnitCommands, AnAbsentUnitIsReportedWithTheSystemsMessage) {
    for (const char* args :
         {"ls", "ls --json", "put x.wav --slot 0", "get --slot 0 out.wav", "rm --slot 1 --yes",
          "format --yes", "play --slot 0", "stop", "backup " QV70_TEST_TMP "/unit-commands-backup",
          "restore /", "init-media --yes"}) {
        const ProcessResult result = Qv70(args);
        EXPECT_EQ(result.exitCode, 1) << args;
        EXPECT_NE(result.output.find("Cannot find USB device."), std::string::npos)
            << args << ": " << result.output;
    }
}

TEST(UnitCommands, CommonFlagsGoBeforeOrAfterTheSubcommand) {
    for (const char* args : {"--unit 3 ls", "ls --unit 3", "--json ls", "ls --json",
                             "--yes --unit 2 rm --slot 0", "rm --slot 0 --yes --unit 2"}) {
        const ProcessResult result = Qv70(args);
        EXPECT_EQ(result.exitCode, 1) << args << ": " << result.output;
    }
}

TEST(UnitCommands, UsageErrorsExit2) {
    for (const char* args : {"put x.wav", "get --slot 5 out", "play --slot 4", "ls --unit 17", "rm", "backup",
                             "restore /nonexistent-qv70-dir"}) {
        EXPECT_EQ(Qv70(args).exitCode, 2) << args;
    }
}

} // namespace
} // namespace qv70::test
