// Files made by sox, an outside tool: the rule judges them as expected, and
// sox reads what the link writes.
#include "run_process.h"
#include "scratch_dir.h"
#include "wave_validate.h"
#include "wave_write.h"
#include "working_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qv70 {
namespace {

using test::RunProcess;
using test::ShellQuote;

// Makes `path` with sox: a 0.1 s tone in the format `soxFormat` describes.
void Sox(const std::string& soxFormat, const std::string& path) {
    // The command runs through a shell. -n gives sox no input file, and only the path is quoted,
    // so the format flags split into separate arguments. The ASSERT returns only from this helper,
    // and the calling test goes on.
    const auto r = RunProcess("sox -n " + soxFormat + " " + ShellQuote(path) + " synth 0.1 sine 440");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

TEST(WaveSox, ForeignFormatsAreJudgedByTheRule) {
    test::ScratchDir dir(QV70_TEST_TMP);
    struct Case {
        const char* soxFormat;
        const char* name;
        WaveFault fault;
    };
    // Every name ends in .WAV, so the AIFF and AU files pass the name rule and are refused for
    // their bytes. A 24-bit file is expected to give NotPcm, not Not16Bits.
    const Case cases[] = {
        {"-r 44100 -c 1 -b 16", "MONO.WAV", WaveFault::None},
        {"-r 44100 -c 2 -b 16", "STEREO.WAV", WaveFault::Stereo},
        {"-r 44100 -c 1 -b 8", "EIGHT.WAV", WaveFault::Not16Bits},
        {"-r 22050 -c 1 -b 16", "SLOW.WAV", WaveFault::Not44100Hz},
        {"-r 44100 -c 1 -e floating-point -b 32", "FLOAT.WAV", WaveFault::NotPcm},
        {"-r 44100 -c 1 -b 24", "DEEP.WAV", WaveFault::NotPcm},
        {"-r 44100 -c 1 -b 16 -t aiff", "AIFF.WAV", WaveFault::NotRiffWave},
        {"-r 44100 -c 1 -b 16 -t au", "SUN.WAV", WaveFault::NotRiffWave},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        Sox(c.soxFormat, path);
        EXPECT_EQ(CheckWaveFile(path).fault, c.fault) << WaveFaultText(CheckWaveFile(path).fault);
    }
}

TEST(WaveSox, SoxReadsTheLinkedFile) {
    test::ScratchDir dir(QV70_TEST_TMP);
    std::filesystem::create_directory(dir / "tmp");
    WorkingFolder folder(dir / "tmp");
    Sox("-r 44100 -c 1 -b 16", dir / "A.WAV");
    Sox("-r 44100 -c 1 -b 16", dir / "B.WAV");
    ASSERT_TRUE(LinkWaveFiles(dir / "A.WAV", dir / "B.WAV", dir / "AB.WAV", folder));
    const auto r = RunProcess("sox --i -s " + ShellQuote(dir / "AB.WAV"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // 0.1 s at 44100 Hz is 4410 samples per source, so the joined file must hold 8820.
    EXPECT_EQ(std::stoul(r.output), 2 * 4410u);
}

} // namespace
} // namespace qv70
