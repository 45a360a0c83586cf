// qv70 info show as a user runs it: text, JSON, exit codes, reasons.
#include "run_process.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using qv70::test::RunProcess;
using qv70::test::ShellQuote;
namespace fs = std::filesystem;

namespace {

// CRLF lines end with a 0x1A byte. The first row's comment holds a comma, and the third row's
// comment and the project hold bytes above 0x7F, which the JSON test expects converted.
const std::string kFile = "QV-70series information file 1980\r\n"
                          "Model:\r\n"
                          "QV-70A\r\n"
                          "No.,FILENAME,size(KByte),time(sec),Interval,comment\r\n"
                          "1,MSG1.WAV,87,1,5sec,door, front\r\n"
                          "2,(no file),0,0,(no repeat),\r\n"
                          "3,BGM1.WAV,5168,60,1hour,caf\xE9\r\n"
                          "4,(no file),0,0,0sec,\r\n"
                          "Project:\r\n"
                          "Shop \x80\r\n"
                          "Creater:\r\n"
                          "Ann\r\n"
                          "Explanation:\r\n"
                          "one\r\n"
                          "two\r\n"
                          "\x1A";

// Each test gets its own scratch folder, made by m_scratch and removed with the fixture.
class InfoShow : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path p = m_dir / name;
        // The file is written in binary mode so CRLF and the control bytes reach the file
        // unchanged.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    static qv70::test::ProcessResult Run(const std::string& args) {
        // QV70_ANSI_CODEPAGE is removed from the environment, so the high bytes convert the same
        // way whatever the caller's environment holds.
        return RunProcess("env -u QV70_ANSI_CODEPAGE " + ShellQuote(QV70_CLI) + " info show " + args);
    }

    qv70::test::ScratchDir m_scratch{QV70_TEST_TMP};
    // m_dir is initialized from m_scratch, which is valid only because m_scratch is declared
    // first.
    fs::path m_dir = m_scratch.Path();
};

} // namespace

TEST_F(InfoShow, JsonHoldsEveryFieldInUtf8) {
    const auto r = Run(ShellQuote(Write("QV70.CSV", kFile)) + " --json");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto j = nlohmann::json::parse(r.output);
    // 1, 9, 8, 0 are the digits that end the header line, not the rows' Interval column.
    EXPECT_EQ(j["intervals"], nlohmann::json({1, 9, 8, 0}));
    EXPECT_EQ(j["model"], "QV-70A");
    EXPECT_EQ(j["project"], "Shop \xE2\x82\xAC");
    EXPECT_EQ(j["creator"], "Ann");
    // The explanation keeps its inner CRLF; the trailing 0x1A byte is not part of it.
    EXPECT_EQ(j["explanation"], "one\r\ntwo");
    ASSERT_EQ(j["rows"].size(), 4u);
    // The whole object is compared, so a row must hold exactly file, size, time and comment, with
    // the comma-bearing comment kept as one field.
    EXPECT_EQ(
        j["rows"][0],
        nlohmann::json({{"file", "MSG1.WAV"}, {"size", "87"}, {"time", "1"}, {"comment", "door, front"}}));
    EXPECT_EQ(j["rows"][2]["comment"], "caf\xC3\xA9");
    // "(no file)" rows are still listed as rows.
    EXPECT_EQ(j["rows"][3]["file"], "(no file)");
}

TEST_F(InfoShow, TextOutput) {
    const auto r = Run(ShellQuote(Write("QV70.CSV", kFile)));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const char* shown :
         {"Project:     Shop \xE2\x82\xAC", "MSG1.WAV", "5sec", "1hour", "door, front", "  one\n  two\n"}) {
        EXPECT_NE(r.output.find(shown), std::string::npos) << shown << "\n" << r.output;
    }
}

TEST_F(InfoShow, TextShowsANulByteInsteadOfEndingTheField) {
    std::string file = kFile;
    // The length-taking std::string constructor is needed; a plain literal would stop at the NUL.
    file.replace(file.find("Shop "), 5, std::string("Sh\0p ", 5));
    const auto r = Run(ShellQuote(Write("QV70.CSV", file)));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The NUL byte is shown as a backslash and 0.
    EXPECT_NE(r.output.find("Project:     Sh\\0p \xE2\x82\xAC\n"), std::string::npos) << r.output;
}

TEST_F(InfoShow, UnitFormStopsAtASecondHeader) {
    // The unit form stops at the second header. Its intervals therefore come from the first
    // header's digits and its rows stay "(no file)", while the default form reads the row.
    const std::string fresh = "QV-70series information file 1234\r\nQV-70series information file 9999\r\n"
                              "x\r\nx\r\n1,A.WAV,1,1,x,c\r\n";
    const std::string path = ShellQuote(Write("QV70.CSV", fresh));
    const auto unit = Run(path + " --unit-form --json");
    ASSERT_EQ(unit.exitCode, 0) << unit.output;
    const auto j = nlohmann::json::parse(unit.output);
    EXPECT_EQ(j["intervals"], nlohmann::json({1, 2, 3, 4}));
    EXPECT_EQ(j["rows"][0]["file"], "(no file)");

    const auto pc = Run(path + " --json");
    ASSERT_EQ(pc.exitCode, 0) << pc.output;
    EXPECT_EQ(nlohmann::json::parse(pc.output)["rows"][0]["file"], "A.WAV");
}

TEST_F(InfoShow, FailuresAndUsage) {
    struct Case {
        std::string args;
        int exitCode;
        const char* shown;
    };
    const Case cases[] = {
        {ShellQuote(Write("bad.csv", "QV-70 information\r\n")), 1, "invalid: the first line is not"},
        {ShellQuote((m_dir / "missing.csv").string()), 1, "No such file"},
        {ShellQuote(m_dir.string()), 1, "invalid"},
        {"", 2, "FILE is required"},
        {"a.csv --no-such-flag", 2, "Run with --help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.shown), std::string::npos) << r.output;
    }
}
