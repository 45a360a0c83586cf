// The wave rule on files made byte by byte: the name rule, the chunk walk and
// the format, and when a clean copy is needed.
#include "scratch_dir.h"
#include "wave_bytes.h"
#include "wave_fault_print.h"
#include "wave_parse.h"
#include "wave_validate.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qv70 {
namespace {

using test::CanonicalWave;
using test::FmtBody;
using test::Le32;
using test::Samples;
using test::WaveBytes;
using test::WaveFormat;

// Each case pairs a path with the fault CheckWaveFileName must return. Only the last path
// component is judged, so folders may hold dots and spaces. The .WAV extension matches in any
// letter case. The stem is measured in bytes, not letters, with 8 the most allowed: the nine-byte
// stem of five letters fails. A trailing slash leaves no file name and reports NotWavExtension.
TEST(WaveFileName, NameRule) {
    struct Case {
        const char* path;
        WaveFault fault;
    };
    const Case cases[] = {
        {"ABCDEFGH.WAV", WaveFault::None},
        {"abcdefgh.wav", WaveFault::None},
        {"Tone.Wav", WaveFault::None},
        {"/some.dir/with space/T.WAV", WaveFault::None},
        {"\xC3\xA9t\xC3\xA9.WAV", WaveFault::None}, // 6 bytes of a non-ASCII name
        {"ABCDEFGHI.WAV", WaveFault::NameTooLong},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9t.WAV", WaveFault::NameTooLong}, // 5 letters, 9 bytes
        {"TONE.WAVE", WaveFault::NotWavExtension},
        {"TONE", WaveFault::NotWavExtension},
        {"TONE.MP3", WaveFault::NotWavExtension},
        {"dir.WAV/", WaveFault::NotWavExtension},
        {".WAV", WaveFault::NameEmpty},
        {"dir/.wav", WaveFault::NameEmpty},
        {"A.B.WAV", WaveFault::NameHasDot},
        {"A,B.WAV", WaveFault::NameHasBadCharacter},
        {"TAB\t.WAV", WaveFault::NameHasBadCharacter},
        {"DEL\x7F.WAV", WaveFault::NameHasBadCharacter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CheckWaveFileName(c.path), c.fault);
    }
    // Each character goes between two letters, so the stem stays short and dot-free and only that
    // character can fault. A range-for over the std::string stops before the literal's terminating
    // NUL, so NUL itself is not tried.
    for (char bad : std::string("\"*+,:;<=>?[\\]|")) {
        const std::string name = std::string("A") + bad + "B.WAV";
        SCOPED_TRACE(name);
        EXPECT_EQ(CheckWaveFileName(name), WaveFault::NameHasBadCharacter);
    }
}

// One file of the chunk-walk table. bytes is the whole file, and needsCleanCopy is compared only
// when fault is None.
struct RuleCase {
    const char* what;
    std::string bytes;
    WaveFault fault;
    bool needsCleanCopy = false;
};

// With 100 sample bytes the canonical file is 12 + 24 + 108 = 144 bytes, so size is 144 and the
// true RIFF size is 136. Passing size - 8 writes that exact value. size + 8 and size + 9 claim 16
// and 17 bytes too many; the first passes untouched and the second passes only with a clean copy.
std::vector<RuleCase> RuleCases() {
    const std::string s = Samples(100);
    const std::string canonical = CanonicalWave(s);
    const auto size = std::uint32_t(canonical.size());
    // stereo, eightBit and slow recompute byteRate and blockAlign, so only the channel count,
    // width or rate is wrong. threeChannels keeps the mono byte rate and align, yet NotMono is
    // expected, so the channel count is reported ahead of those fields.
    WaveFormat stereo;
    stereo.channels = 2;
    stereo.byteRate = 176400;
    stereo.blockAlign = 4;
    WaveFormat eightBit;
    eightBit.bits = 8;
    eightBit.byteRate = 44100;
    eightBit.blockAlign = 1;
    WaveFormat slow;
    slow.rate = 22050;
    slow.byteRate = 44100;
    WaveFormat ieeeFloat;
    ieeeFloat.tag = 3;
    WaveFormat wrongByteRate;
    wrongByteRate.byteRate = 88201;
    WaveFormat wrongAlign;
    wrongAlign.blockAlign = 4;
    WaveFormat threeChannels;
    threeChannels.channels = 3;
    // A data size past what follows is DataPastEnd even near 2^32. An oversized chunk after the
    // data just ends the walk, and an oversized fmt size skips over the data so none is found.
    // Eleven bytes give NotRiffWave, while the bare 12-byte header gets as far as the data check.
    return {
        {"canonical", canonical, WaveFault::None},
        {"LIST before data", WaveBytes({{"fmt ", FmtBody()}, {"LIST", "INFOxxxx"}, {"data", s}}),
         WaveFault::None, true},
        {"LIST after data", WaveBytes({{"fmt ", FmtBody()}, {"data", s}, {"LIST", "INFOxxxx"}}),
         WaveFault::None, true},
        {"18-byte fmt", WaveBytes({{"fmt ", FmtBody({}, 2)}, {"data", s}}), WaveFault::None, true},
        {"RIFF size = file size - 8", WaveBytes({{"fmt ", FmtBody()}, {"data", s}}, size - 8),
         WaveFault::None},
        {"RIFF size = file size + 8", WaveBytes({{"fmt ", FmtBody()}, {"data", s}}, size + 8),
         WaveFault::None},
        {"RIFF size = file size + 9", WaveBytes({{"fmt ", FmtBody()}, {"data", s}}, size + 9),
         WaveFault::None, true},
        {"later fmt replaces earlier",
         WaveBytes({{"fmt ", FmtBody(stereo)}, {"fmt ", FmtBody()}, {"data", s}}), WaveFault::None},
        {"odd chunk, no padding", WaveBytes({{"fmt ", FmtBody()}, {"odd ", "x"}, {"data", s}}),
         WaveFault::None, true},
        {"stereo", WaveBytes({{"fmt ", FmtBody(stereo)}, {"data", s}}), WaveFault::Stereo},
        {"three channels", WaveBytes({{"fmt ", FmtBody(threeChannels)}, {"data", s}}), WaveFault::NotMono},
        {"8-bit", WaveBytes({{"fmt ", FmtBody(eightBit)}, {"data", s}}), WaveFault::Not16Bits},
        {"22,050 Hz", WaveBytes({{"fmt ", FmtBody(slow)}, {"data", s}}), WaveFault::Not44100Hz},
        {"non-PCM", WaveBytes({{"fmt ", FmtBody(ieeeFloat)}, {"data", s}}), WaveFault::NotPcm},
        {"byte rate", WaveBytes({{"fmt ", FmtBody(wrongByteRate)}, {"data", s}}), WaveFault::WrongByteRate},
        {"block align", WaveBytes({{"fmt ", FmtBody(wrongAlign)}, {"data", s}}), WaveFault::WrongBlockAlign},
        {"no data chunk", WaveBytes({{"fmt ", FmtBody()}}), WaveFault::NoSampleData},
        {"empty data chunk", WaveBytes({{"fmt ", FmtBody()}, {"data", ""}}), WaveFault::NoSampleData},
        {"fmt shorter than 16", WaveBytes({{"fmt ", FmtBody().substr(0, 14)}, {"data", s}}),
         WaveFault::FmtChunkTooShort},
        {"no fmt chunk", WaveBytes({{"data", s}}), WaveFault::NoFmtChunk},
        {"fmt chunk cut short", WaveBytes({{"data", s}, {"fmt ", FmtBody().substr(0, 10), 16}}),
         WaveFault::TruncatedFmtChunk},
        {"trailing partial chunk header", canonical + "LIS", WaveFault::TruncatedChunkHeader},
        {"data longer than the file", WaveBytes({{"fmt ", FmtBody()}, {"data", s, 101}}),
         WaveFault::DataPastEnd},
        {"data size 0x80000000", WaveBytes({{"fmt ", FmtBody()}, {"data", s, 0x80000000}}),
         WaveFault::DataPastEnd},
        {"data size 0xFFFFFFF8", WaveBytes({{"fmt ", FmtBody()}, {"data", s, 0xFFFFFFF8}}),
         WaveFault::DataPastEnd},
        {"extra chunk size 0xFFFFFFF8 ends the walk",
         WaveBytes({{"fmt ", FmtBody()}, {"data", s}, {"junk", "abc", 0xFFFFFFF8}}), WaveFault::None, true},
        {"extra chunk size 0x80000000 ends the walk",
         WaveBytes({{"fmt ", FmtBody()}, {"data", s}, {"junk", "abc", 0x80000000}}), WaveFault::None, true},
        {"fmt size 0xFFFFFFF8 hides the data", WaveBytes({{"fmt ", FmtBody(), 0xFFFFFFF8}, {"data", s}}),
         WaveFault::NoSampleData},
        {"not RIFF", "RIFX" + canonical.substr(4), WaveFault::NotRiffWave},
        {"not WAVE", canonical.substr(0, 8) + "AVI " + canonical.substr(12), WaveFault::NotRiffWave},
        {"11 bytes", canonical.substr(0, 11), WaveFault::NotRiffWave},
        {"RIFF header only", canonical.substr(0, 12), WaveFault::NoSampleData},
        {"empty file", "", WaveFault::EmptyFile},
    };
}

// Every case overwrites CASE.WAV, so the name always passes and only the bytes are judged.
TEST(WaveRule, ChunkWalkAndFormat) {
    test::ScratchDir dir(QV70_TEST_TMP);
    for (const RuleCase& c : RuleCases()) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "CASE.WAV";
        test::WriteFileBytes(path, c.bytes);
        const WaveCheck check = CheckWaveFile(path);
        EXPECT_EQ(check.fault, c.fault) << WaveFaultText(check.fault);
        if (c.fault == WaveFault::None) {
            EXPECT_EQ(check.needsCleanCopy, c.needsCleanCopy);
        }
    }
}

// The parse keeps the fmt size as written, 18, and puts the data at 12 + 8 + 18 + 8 + 4 + 8 = 58.
// The LIST sets hasExtraChunks. WaveBytes derives an exact RIFF size, so riffSizeTooLarge stays
// false.
TEST(WaveRule, ParseFillsWaveInfoInFileOrder) {
    test::ScratchDir dir(QV70_TEST_TMP);
    const std::string path = dir / "T.WAV";
    test::WriteFileBytes(path,
                         WaveBytes({{"fmt ", FmtBody({}, 2)}, {"LIST", "abcd"}, {"data", Samples(10)}}));
    WaveInfo info;
    ASSERT_TRUE(ParseWaveFile(path, info));
    EXPECT_TRUE(info.HasFmtChunk());
    EXPECT_EQ(info.fmtChunkSize, 18u);
    EXPECT_EQ(info.formatTag, 1);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.sampleRate, 44100u);
    EXPECT_EQ(info.byteRate, 88200u);
    EXPECT_EQ(info.blockAlign, 2);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_EQ(info.dataOffset, 12u + 8 + 18 + 8 + 4 + 8);
    EXPECT_EQ(info.dataSize, 10u);
    EXPECT_TRUE(info.hasExtraChunks);
    EXPECT_FALSE(info.riffSizeTooLarge);
}

// A missing path gives FileNotFound from both entry points. A folder, the /dev/null device and a
// FIFO all give NotARegularFile.
TEST(WaveRule, FilesThatCannotBeRead) {
    test::ScratchDir dir(QV70_TEST_TMP);
    WaveInfo info;
    EXPECT_EQ(ParseWaveFileEx(dir / "MISSING.WAV", info), WaveFault::FileNotFound);
    EXPECT_EQ(ParseWaveFileEx(dir.Path(), info), WaveFault::NotARegularFile);
    EXPECT_EQ(ParseWaveFileEx("/dev/null", info), WaveFault::NotARegularFile);
    const std::string fifo = dir / "FIFO.WAV"; // opening it for reading must not wait for a writer
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ParseWaveFileEx(fifo, info), WaveFault::NotARegularFile);
    EXPECT_EQ(CheckWaveFile(dir / "MISSING.WAV").fault, WaveFault::FileNotFound);
}

// Extending the file to exactly 2^32 bytes is enough for TooLarge; the added length reads as
// zeros.
TEST(WaveRule, FileOf4GiBOrMoreIsRefused) {
    test::ScratchDir dir(QV70_TEST_TMP);
    const std::string path = dir / "BIG.WAV";
    test::WriteFileBytes(path, CanonicalWave(Samples(100)));
    ASSERT_EQ(truncate(path.c_str(), off_t(0x100000000)), 0); // sparse: takes no room
    EXPECT_EQ(CheckWaveFile(path).fault, WaveFault::TooLarge);
}

// The loop needs the faults to run without gaps from 0 to kLastWaveFault. Each must have its own
// text, other than the fallback, so a message always names one fault.
TEST(WaveFaultText, EveryFaultHasItsOwnWords) {
    std::set<std::string> seen;
    for (int f = 0; f <= int(kLastWaveFault); ++f) {
        const std::string text = WaveFaultText(WaveFault(f));
        EXPECT_NE(text, "unknown fault") << f;
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
    EXPECT_STREQ(WaveFaultText(WaveFault::Stereo), "stereo: the unit plays mono only");
    EXPECT_STREQ(WaveFaultText(WaveFault::NotRiffWave), "not a RIFF WAVE file");
    EXPECT_STREQ(WaveFaultText(WaveFault::NameTooLong), "file name longer than 8 characters");
}

} // namespace
} // namespace qv70
