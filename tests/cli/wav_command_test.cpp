// qv70 wav check / clean / link, run as a user runs them: real program, real
// files, exit codes and exact output.
#include "run_process.h"
#include "scratch_dir.h"
#include "wave_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using qv70::test::CanonicalWave;
using qv70::test::FileExists;
using qv70::test::FmtBody;
using qv70::test::ReadFileBytes;
using qv70::test::RunProcess;
using qv70::test::Samples;
using qv70::test::ShellQuote;
using qv70::test::WaveBytes;
using qv70::test::WriteFileBytes;

// The extra LIST chunk gives a file that check accepts but marks as needing a clean copy.
std::string WaveWithList(const std::string& samples) {
    return WaveBytes({{"fmt ", FmtBody()}, {"LIST", "INFOxxxx"}, {"data", samples}});
}

class WavCommand : public ::testing::Test {
protected:
    qv70::test::ScratchDir dir{QV70_TEST_TMP};

    // Runs qv70 with `args` (already quoted) in the scratch folder, with the
    // scratch folder as its temporary folder.
    qv70::test::ProcessResult Qv70(const std::string& args) {
        // Running from the scratch folder keeps file names in the output relative, exactly as the
        // expectations spell them. Setting TMPDIR to the same folder places any working folder
        // where WorkingFolderLeft can see it.
        return RunProcess("cd " + ShellQuote(dir.Path()) + " && TMPDIR=" + ShellQuote(dir.Path()) + " " +
                          ShellQuote(QV70_CLI) + " " + args);
    }
    // Creates any parent folders first, so names such as "a/X.WAV" work. Returns the relative
    // name, ready to pass on the command line.
    std::string Make(const std::string& name, const std::string& bytes) {
        fs::create_directories(fs::path(dir / name).parent_path());
        WriteFileBytes(dir / name, bytes);
        return name;
    }
    // True while the fixed-name working folder still exists inside the scratch folder.
    bool WorkingFolderLeft() { return FileExists(dir / "{A037826A-BB7D-4099-992F-3B0A817AC2DE}"); }
};

// One line per argument, in argument order. The exit code is 1 if any file is invalid. A file that
// is only "needs a clean copy" still counts as valid, so the second run exits 0.
TEST_F(WavCommand, CheckSaysWhatIsWrongInPlainWords) {
    qv70::test::WaveFormat stereo;
    stereo.channels = 2;
    Make("OK.WAV", CanonicalWave(Samples(100)));
    Make("LIST.WAV", WaveWithList(Samples(100)));
    Make("STEREO.WAV", WaveBytes({{"fmt ", FmtBody(stereo)}, {"data", Samples(100)}}));
    Make("EMPTY.WAV", "");
    Make("SHORT.WAV", CanonicalWave(Samples(100)).substr(0, 30));
    // The data chunk declares a size far larger than the few bytes that follow it in the file.
    Make("HUGE.WAV", WaveBytes({{"fmt ", FmtBody()}, {"data", Samples(4), 0xFFFFFFF0}}));
    Make("LONGNAME9.WAV", CanonicalWave(Samples(10)));
    // A UTF-8 name inside a folder whose name has a space must be read and reported byte for byte.
    Make("with space/\xC3\xA9t\xC3\xA9.wav", CanonicalWave(Samples(10)));
    fs::create_directory(dir / "DIR.WAV");
    const auto r = Qv70("wav check OK.WAV LIST.WAV STEREO.WAV EMPTY.WAV SHORT.WAV HUGE.WAV LONGNAME9.WAV "
                        "'with space/\xC3\xA9t\xC3\xA9.wav' DIR.WAV MISSING.WAV");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "OK.WAV: ok\n"
                        "LIST.WAV: ok, needs a clean copy\n"
                        "STEREO.WAV: invalid: stereo: the unit plays mono only\n"
                        "EMPTY.WAV: invalid: empty file\n"
                        "SHORT.WAV: invalid: truncated \"fmt \" chunk\n"
                        "HUGE.WAV: invalid: \"data\" chunk longer than the file\n"
                        "LONGNAME9.WAV: invalid: file name longer than 8 characters\n"
                        "with space/\xC3\xA9t\xC3\xA9.wav: ok\n"
                        "DIR.WAV: invalid: not a regular file\n"
                        "MISSING.WAV: invalid: file not found\n");
    EXPECT_EQ(Qv70("wav check OK.WAV LIST.WAV").exitCode, 0);
}

// Standard error is dropped so only the JSON array is parsed. The 0xFF byte is not valid UTF-8,
// and the JSON shows it as the replacement character.
TEST_F(WavCommand, CheckAsJson) {
    Make("OK.WAV", CanonicalWave(Samples(100)));
    Make("LIST.WAV", WaveWithList(Samples(100)));
    Make("BAD\xFF.WAV", "RIFF");
    const auto r = Qv70("wav check --json OK.WAV LIST.WAV 'BAD\xFF.WAV' 2>/dev/null");
    EXPECT_EQ(r.exitCode, 1);
    const auto j = nlohmann::json::parse(r.output);
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0], (nlohmann::json{{"file", "OK.WAV"},
                                    {"valid", true},
                                    {"needsCleanCopy", false},
                                    {"reason", nullptr},
                                    {"dataBytes", 100}}));
    EXPECT_EQ(j[1]["needsCleanCopy"], true);
    EXPECT_EQ(j[2]["valid"], false);
    EXPECT_EQ(j[2]["reason"], "not a RIFF WAVE file");
    EXPECT_EQ(j[2]["file"], "BAD\xEF\xBF\xBD.WAV"); // not UTF-8: shown with U+FFFD
}

// clean does not create the destination folder: the first run fails with the system's reason. Once
// the folder exists, clean prints nothing and writes the canonical form of the same samples,
// without the LIST chunk.
TEST_F(WavCommand, CleanWritesTheCanonicalCopy) {
    Make("LIST.WAV", WaveWithList(Samples(77)));
    const auto r = Qv70("wav clean LIST.WAV 'out dir/CLEAN.WAV'");
    ASSERT_EQ(r.exitCode, 1) << "the output folder does not exist yet";
    EXPECT_EQ(r.output, "qv70: out dir/CLEAN.WAV: cannot be written (No such file or directory)\n");
    fs::create_directory(dir / "out dir");
    const auto ok = Qv70("wav clean LIST.WAV 'out dir/CLEAN.WAV'");
    EXPECT_EQ(ok.exitCode, 0) << ok.output;
    EXPECT_EQ(ok.output, "");
    EXPECT_EQ(ReadFileBytes(dir / "out dir/CLEAN.WAV"), CanonicalWave(Samples(77)));
}

// Every refusal happens before anything is written. OUT.WAV never appears, the named file keeps
// its bytes, and no working folder remains. "./B.WAV" is caught as the same file as "B.WAV".
TEST_F(WavCommand, CleanAndLinkRefuseWithoutLeavingAFile) {
    Make("A.WAV", CanonicalWave(Samples(10, 1)));
    Make("B.WAV", WaveWithList(Samples(20, 2)));
    Make("KEEP.WAV", "keep");
    struct Case {
        const char* args;
        const char* message;
        const char* untouched; // a file whose content must stay as it was
    };
    const Case cases[] = {
        {"wav clean MISSING.WAV OUT.WAV", "qv70: MISSING.WAV: invalid: file not found\n", nullptr},
        {"wav clean B.WAV ./B.WAV", "qv70: ./B.WAV: the destination is one of the sources\n", "B.WAV"},
        {"wav link A.WAV MISSING.WAV KEEP.WAV", "qv70: MISSING.WAV: invalid: file not found\n", "KEEP.WAV"},
        {"wav link A.WAV B.WAV B.WAV", "qv70: B.WAV: the destination is one of the sources\n", "B.WAV"},
        {"wav link A.WAV B.WAV ./A.WAV", "qv70: ./A.WAV: the destination is one of the sources\n", "A.WAV"},
        {"wav link A.WAV KEEP.WAV OUT.WAV", "qv70: KEEP.WAV: invalid: not a RIFF WAVE file\n", "KEEP.WAV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Snapshot of the protected file, taken before the run, so it can be compared afterwards.
        const std::string before = c.untouched ? ReadFileBytes(dir / c.untouched) : "";
        const auto r = Qv70(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.output, c.message);
        EXPECT_FALSE(FileExists(dir / "OUT.WAV"));
        if (c.untouched) {
            EXPECT_EQ(ReadFileBytes(dir / c.untouched), before);
        }
        EXPECT_FALSE(WorkingFolderLeft());
    }
}

// The two sources have the same base name in different folders, which must not collide in the
// working folder. For example, 300 + 500 data bytes join into 800, and sox reading 400 samples
// shows 2 bytes per sample.
TEST_F(WavCommand, LinkJoinsAndCleansUpItsWorkingFolder) {
    Make("a/X.WAV", WaveWithList(Samples(300, 1)));
    Make("b/X.WAV", WaveWithList(Samples(500, 2)));
    const auto r = Qv70("wav link a/X.WAV b/X.WAV OUT.WAV");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(ReadFileBytes(dir / "OUT.WAV"), CanonicalWave(Samples(300, 1) + Samples(500, 2)));
    EXPECT_FALSE(WorkingFolderLeft());
    const auto sox = RunProcess("sox --i -s " + ShellQuote(dir / "OUT.WAV"));
    EXPECT_EQ(sox.output, "400\n");
}

// Each is a usage error: a missing subcommand, too few operands for check, clean or link, or an
// unknown wav subcommand.
TEST_F(WavCommand, UsageErrorsExitWith2) {
    for (const char* args : {"wav", "wav check", "wav clean A.WAV", "wav link A.WAV B.WAV", "wav frob"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Qv70(args).exitCode, 2);
    }
}

} // namespace
