// Clean copies, links and the two file services, on real files.
#include "file_copy.h"
#include "scratch_dir.h"
#include "wave_bytes.h"
#include "wave_fault_print.h"
#include "wave_parse.h"
#include "wave_validate.h"
#include "wave_write.h"
#include "working_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace qv70 {
namespace {

using test::CanonicalWave;
using test::FileExists;
using test::FmtBody;
using test::ReadFileBytes;
using test::Samples;
using test::WaveBytes;
using test::WriteFileBytes;

// A file that passes the rule but needs a clean copy.
std::string WaveWithList(const std::string& samples) {
    // Extra chunks sit before and after the data, and the fmt is 18 bytes long. The rule accepts
    // such a file only with a clean copy, which must keep the samples alone.
    return WaveBytes({{"LIST", "INFOISFT"}, {"fmt ", FmtBody({}, 2)}, {"data", samples}, {"id3 ", "tag"}});
}

// dir is declared before folder, so it exists when folder is built on dir / "tmp". That subfolder
// is made only in SetUp, after folder's constructor has run.
class WaveWrite : public ::testing::Test {
protected:
    test::ScratchDir dir{QV70_TEST_TMP};
    WorkingFolder folder{dir / "tmp"};

    void SetUp() override { std::filesystem::create_directory(dir / "tmp"); }
    // Creates missing parent folders, so names such as a/X.WAV work, and returns the full path.
    std::string Make(const std::string& name, const std::string& bytes) {
        const std::string path = dir / name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFileBytes(path, bytes);
        return path;
    }
};

// A file that needs no clean copy is used where it lies, and ValidateWaveFile leaves the path as
// it was.
TEST_F(WaveWrite, CanonicalFileKeepsItsPath) {
    const std::string original = Make("TONE.WAV", CanonicalWave(Samples(64)));
    std::string path = original;
    ASSERT_TRUE(ValidateWaveFile(path, folder));
    EXPECT_EQ(path, original);
}

// A file that needs cleaning is swapped for a copy in the working folder with the same file name
// and canonical bytes. The 101 samples give 145 bytes, with no pad byte. The original stays as it
// was. DeleteRegisteredFiles removes the copy, which shows the copy was registered.
TEST_F(WaveWrite, ExtraHeaderMatterGivesCanonicalCopyInWorkingFolder) {
    const std::string samples = Samples(101); // odd: no pad byte is written
    const std::string original = Make("src/TONE.WAV", WaveWithList(samples));
    std::string path = original;
    ASSERT_TRUE(ValidateWaveFile(path, folder));
    EXPECT_NE(path, original);
    EXPECT_EQ(path.rfind(folder.Path(), 0), 0u) << path;
    EXPECT_EQ(FileNameOf(path), "TONE.WAV");
    EXPECT_EQ(ReadFileBytes(path), CanonicalWave(samples));
    EXPECT_EQ(ReadFileBytes(original), WaveWithList(samples));
    folder.DeleteRegisteredFiles();
    EXPECT_FALSE(FileExists(path));
}

// Two sources named X.WAV must not share one copy, or the second would overwrite the first.
TEST_F(WaveWrite, SameNameFromTwoFoldersGetsTwoCopies) {
    std::string a = Make("a/X.WAV", WaveWithList(Samples(50, 1)));
    std::string b = Make("b/X.WAV", WaveWithList(Samples(70, 2)));
    ASSERT_TRUE(ValidateWaveFile(a, folder));
    ASSERT_TRUE(ValidateWaveFile(b, folder));
    EXPECT_NE(a, b);
    EXPECT_EQ(ReadFileBytes(a), CanonicalWave(Samples(50, 1)));
    EXPECT_EQ(ReadFileBytes(b), CanonicalWave(Samples(70, 2)));
}

// The output is a single 44-byte header, then a's 1000 samples, then b's 333. b's samples come
// from its data chunk alone, although b has other chunks.
TEST_F(WaveWrite, LinkJoinsTheSamplesOfBoth) {
    const std::string a = Make("A.WAV", CanonicalWave(Samples(1000, 1)));
    const std::string b = Make("B.WAV", WaveWithList(Samples(333, 2)));
    const std::string out = dir / "AB.WAV";
    ASSERT_TRUE(LinkWaveFiles(a, b, out, folder));
    const std::string joined = ReadFileBytes(out);
    EXPECT_EQ(joined.size(), 44u + 1000 + 333);
    EXPECT_EQ(joined, CanonicalWave(Samples(1000, 1) + Samples(333, 2)));
    WaveInfo info;
    ASSERT_TRUE(ParseWaveFile(out, info));
    EXPECT_EQ(info.dataSize, 1333u);
    EXPECT_FALSE(info.riffSizeTooLarge);
}

// This passes only if the first clean copy still holds a's samples when the join reads it.
TEST_F(WaveWrite, LinkOfSameNamedSourcesThatNeedCleaningKeepsBoth) {
    const std::string a = Make("a/X.WAV", WaveWithList(Samples(40, 1)));
    const std::string b = Make("b/X.WAV", WaveWithList(Samples(60, 2)));
    const std::string out = dir / "OUT.WAV";
    ASSERT_TRUE(LinkWaveFiles(a, b, out, folder));
    EXPECT_EQ(ReadFileBytes(out), CanonicalWave(Samples(40, 1) + Samples(60, 2)));
}

// One file may serve as both sources. The 5000-byte destination ends up exactly 44 + 20 = 64
// bytes, so none of its old bytes remain.
TEST_F(WaveWrite, LinkOverLongerFileLeavesNoTrailingBytes) {
    const std::string a = Make("A.WAV", CanonicalWave(Samples(10, 1)));
    const std::string out = Make("OUT.WAV", std::string(5000, 'x'));
    ASSERT_TRUE(LinkWaveFiles(a, a, out, folder));
    EXPECT_EQ(ReadFileBytes(out), CanonicalWave(Samples(10, 1) + Samples(10, 1)));
}

// Each destination reaches a or b another way: plain, through ./, through sub/.., by hard link or
// by symbolic link. All of them are refused, so sameness is judged on the files, not on the path
// text.
TEST_F(WaveWrite, LinkRefusesADestinationThatIsASource) {
    const std::string a = Make("A.WAV", CanonicalWave(Samples(10, 1)));
    const std::string b = Make("sub/B.WAV", WaveWithList(Samples(20, 2)));
    ASSERT_EQ(link(a.c_str(), (dir / "HARD.WAV").c_str()), 0);
    ASSERT_EQ(symlink(b.c_str(), (dir / "SOFT.WAV").c_str()), 0);
    const std::string destinations[] = {a, dir / "./A.WAV", dir / "sub/../A.WAV", dir / "HARD.WAV",
                                        b, dir / "SOFT.WAV"};
    for (const std::string& out : destinations) {
        SCOPED_TRACE(out);
        const WaveStatus st = LinkWaveFilesEx(a, b, out, folder);
        EXPECT_EQ(st.fault, WaveFault::DestinationIsSource);
        EXPECT_EQ(ReadFileBytes(a), CanonicalWave(Samples(10, 1)));
        EXPECT_EQ(ReadFileBytes(b), WaveWithList(Samples(20, 2)));
    }
}

// st.path names the file at fault, on whichever side it is. An empty second path fails the name
// rule. The old destination bytes survive every failure. A destination in a folder that does not
// exist just makes the link fail.
TEST_F(WaveWrite, FailedLinkLeavesAnExistingDestinationAlone) {
    const std::string a = Make("A.WAV", CanonicalWave(Samples(10, 1)));
    test::WaveFormat stereo;
    stereo.channels = 2;
    const std::string bad = Make("BAD.WAV", WaveBytes({{"fmt ", FmtBody(stereo)}, {"data", Samples(8)}}));
    const std::string out = Make("OUT.WAV", "keep me");
    struct Case {
        std::string first, second;
        WaveFault fault;
        std::string path;
    };
    const Case cases[] = {
        {a, bad, WaveFault::Stereo, bad},
        {bad, a, WaveFault::Stereo, bad},
        {a, dir / "MISSING.WAV", WaveFault::FileNotFound, dir / "MISSING.WAV"},
        {a, "", WaveFault::NotWavExtension, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " + " + c.second);
        const WaveStatus st = LinkWaveFilesEx(c.first, c.second, out, folder);
        EXPECT_EQ(st.fault, c.fault);
        EXPECT_EQ(st.path, c.path);
        EXPECT_EQ(ReadFileBytes(out), "keep me");
    }
    EXPECT_FALSE(LinkWaveFiles(a, a, dir / "no/such/folder/OUT.WAV", folder));
}

// truncate makes the file as long as its header claims without using disk space. Joining it with
// itself needs 2^32 sample bytes plus the header, past a 32-bit RIFF size, so the link is refused
// and no output file is created.
TEST_F(WaveWrite, LinkPast4GiBIsRefusedBeforeWriting) {
    // Sparse sources: two canonical headers claiming 2 GiB of samples each.
    const std::uint32_t half = 0x80000000;
    const std::string a = Make("A.WAV", WaveBytes({{"fmt ", FmtBody()}, {"data", "", half}}));
    ASSERT_EQ(truncate(a.c_str(), off_t(44) + half), 0);
    const std::string out = dir / "OUT.WAV";
    const WaveStatus st = LinkWaveFilesEx(a, a, out, folder);
    EXPECT_EQ(st.fault, WaveFault::LinkTooLarge);
    EXPECT_FALSE(FileExists(out));
}

// A write that fails half way (the source ends early) leaves no new file and
// an existing destination with its old bytes, and no scratch file beside it.
TEST_F(WaveWrite, ShortSourceLeavesNoPartialDestination) {
    const std::string a = Make("A.WAV", CanonicalWave(Samples(100)));
    WaveInfo info;
    ASSERT_TRUE(ParseWaveFile(a, info));
    info.dataSize = 100000; // more than the file holds
    const std::string fresh = dir / "NEW.WAV";
    const std::string existing = Make("OLD.WAV", "old");
    EXPECT_FALSE(WriteCanonicalWaveFile(a, fresh, info));
    EXPECT_FALSE(WriteCanonicalWaveFile(a, existing, info));
    EXPECT_FALSE(FileExists(fresh));
    EXPECT_EQ(ReadFileBytes(existing), "old");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 3u); // A.WAV, OLD.WAV and the working folder
}

// A device, a folder and a FIFO are refused as destinations. The FIFO is refused on either side of
// CopyFileReplacing, and neither it nor /dev/null is removed.
TEST_F(WaveWrite, CanonicalWriteRefusesItsOwnSourceAndNonFiles) {
    const std::string a = Make("A.WAV", WaveWithList(Samples(30)));
    WaveInfo info;
    ASSERT_TRUE(ParseWaveFile(a, info));
    EXPECT_EQ(WriteCanonicalWaveFileEx(a, dir / "./A.WAV", info).fault, WaveFault::DestinationIsSource);
    EXPECT_EQ(ReadFileBytes(a), WaveWithList(Samples(30)));
    EXPECT_EQ(WriteCanonicalWaveFileEx(a, "/dev/null", info).fault, WaveFault::NotARegularFile);
    EXPECT_EQ(WriteCanonicalWaveFileEx(a, dir.Path(), info).fault, WaveFault::NotARegularFile);
    const std::string fifo = dir / "FIFO.WAV"; // opening it for writing would wait for a reader
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(WriteCanonicalWaveFileEx(a, fifo, info).fault, WaveFault::NotARegularFile);
    EXPECT_FALSE(CopyFileReplacing(a, fifo));
    EXPECT_FALSE(CopyFileReplacing(fifo, dir / "COPY.WAV"));
    EXPECT_TRUE(FileExists(fifo));
    EXPECT_TRUE(FileExists("/dev/null"));
}

// A longer destination is cut to the source's size. A copy onto the file itself succeeds and
// changes nothing. A destination with mode 0444 is still replaced. A missing source fails and
// leaves the destination as it was, and a folder as source also fails.
TEST_F(WaveWrite, CopyFileReplacing) {
    const std::string src = Make("SRC.WAV", Samples(3000));
    const std::string longer = Make("LONG.WAV", std::string(9000, 'x'));
    EXPECT_TRUE(CopyFileReplacing(src, longer));
    EXPECT_EQ(ReadFileBytes(longer), Samples(3000));

    EXPECT_TRUE(CopyFileReplacing(src, dir / "./SRC.WAV")); // the same file: nothing to do
    EXPECT_EQ(ReadFileBytes(src), Samples(3000));

    const std::string upper = dir / "src.wav"; // another file on a case-sensitive file system
    EXPECT_TRUE(CopyFileReplacing(src, upper));
    EXPECT_EQ(ReadFileBytes(upper), Samples(3000));

    const std::string readOnly = Make("RO.WAV", "old");
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    EXPECT_TRUE(CopyFileReplacing(src, readOnly));
    EXPECT_EQ(ReadFileBytes(readOnly), Samples(3000));

    const std::string kept = Make("KEPT.WAV", "kept");
    EXPECT_FALSE(CopyFileReplacing(dir / "MISSING.WAV", kept));
    EXPECT_EQ(ReadFileBytes(kept), "kept");
    EXPECT_FALSE(CopyFileReplacing(dir.Path(), kept));
}

// 0 comes back for an empty file, a missing path and a folder alike, so the value alone cannot
// tell them apart.
TEST_F(WaveWrite, GetFileSizeBytes) {
    EXPECT_EQ(GetFileSizeBytes(Make("F.WAV", Samples(1234))), 1234u);
    EXPECT_EQ(GetFileSizeBytes(Make("E.WAV", "")), 0u);
    EXPECT_EQ(GetFileSizeBytes(dir / "MISSING.WAV"), 0u);
    EXPECT_EQ(GetFileSizeBytes(dir.Path()), 0u);
}

} // namespace
} // namespace qv70
