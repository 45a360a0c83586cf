// QV70man's command line: its own two words in any case, everything else to
// the framework's parsing.
#include "app_state.h"
#include "command_line_info.h"

#include <gtest/gtest.h>

namespace qv70 {
namespace {

class CommandLine : public ::testing::Test {
protected:
    void TearDown() override { g_deleteIncompleteFiles = true; }
};

TEST_F(CommandLine, LeaveCancelledWordsSetTheDeleteFlagInAnyCase) {
    struct Case {
        std::vector<std::string> args;
        bool deleteIncompleteFiles;
    };
    const Case cases[] = {
        {{}, true},
        {{"-leave-cancelled"}, false},
        {{"--LEAVE-Cancelled"}, false},
        {{"-leave-cancelled", "-No-Leave-Cancelled"}, true},
        {{"leave-cancelled"}, true}, // not a switch: a document name
        {{"-leave-cancelledx"}, true},
    };
    for (const Case& c : cases) {
        g_deleteIncompleteFiles = true;
        CCommandLineInfoEx info;
        ParseCommandLine(c.args, info);
        EXPECT_EQ(g_deleteIncompleteFiles, c.deleteIncompleteFiles) << ::testing::PrintToString(c.args);
    }
}

TEST_F(CommandLine, OtherParametersReachTheFrameworkParsing) {
    CCommandLineInfoEx info;
    ParseCommandLine({"-nologo", "-leave-cancelled", "/home/me/QV70.CSV", "second"}, info);
    EXPECT_FALSE(info.m_bShowSplash);
    EXPECT_EQ(info.m_nShellCommand, CCommandLineInfo::ShellCommand::FileOpen);
    EXPECT_EQ(info.m_strFileName, "/home/me/QV70.CSV"); // '/' starts a path, not a switch
    EXPECT_FALSE(g_deleteIncompleteFiles);

    CCommandLineInfoEx plain;
    ParseCommandLine({"-unknown", "-", "--"}, plain);
    EXPECT_EQ(plain.m_nShellCommand, CCommandLineInfo::ShellCommand::FileOpen);
    EXPECT_EQ(plain.m_strFileName, "-"); // a bare dash is a name, as the framework takes it
}

TEST_F(CommandLine, ParseParamSeesTheLastFlagOnTheLastArgument) {
    struct Recorder : CCommandLineInfo {
        void ParseParam(const std::string& param, bool isSwitch, bool isLast) override {
            seen.push_back(param + (isSwitch ? " switch" : "") + (isLast ? " last" : ""));
        }
        std::vector<std::string> seen;
    } recorder;
    ParseCommandLine({"-a", "b"}, recorder);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"a switch", "b last"}));
}

} // namespace
} // namespace qv70
