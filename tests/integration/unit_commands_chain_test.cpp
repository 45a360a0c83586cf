// qv70's unit commands as processes through the whole chain (qv70dev,
// the stand-in kernel, QV70_USB, simulated units from `qv70 sim init`): what
// a user at the command line gets back, exit codes and messages, and the card
// each command leaves, checked by fsck.fat and mtools on `qv70 sim fat-image`.
#include "fat_volume_check.h"
#include "run_process.h"
#include "scratch_dir.h"
#include "scratch_files.h"
#include "wave_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace qv70::test {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// A wave file of `bytes` bytes in all.
std::string Wave(std::uint32_t bytes, std::uint32_t seed = 1) {
    // The argument is the whole file's size: the header's bytes come off before the noise body is
    // made, so Wave(2000) yields a file of exactly 2000 bytes.
    return NoiseWave(bytes - kCanonicalWaveHeaderBytes, seed);
}

// Each test gets its own scratch folder, and with it two freshly initialised units, so no test
// sees another's cards.
class UnitCommandsChain : public ::testing::Test {
protected:
    // Two units with 16 MB cards; unit 1's card is write-protected.
    UnitCommandsChain() {
        const auto init = RunProcess(ShellQuote(QV70_CLI) + " sim init " + ShellQuote(scratch / "sim") +
                                     " --units 2 --size 16");
        EXPECT_EQ(init.exitCode, 0) << init.output;
        std::string config = ReadFileBytes(scratch / "sim/sim.conf");
        // Finds unit 1's line by its "id=1 " word and puts " protect=1" just before that line's
        // newline, so it becomes one more word on the same line. This relies on sim init writing
        // that line with a newline after it.
        const size_t line = config.find("id=1 ");
        config.insert(config.find('\n', line), " protect=1");
        WriteFileBytes(scratch / "sim/sim.conf", config);
    }

    // Standard input is /dev/null, so a command that asks a question gets end of input rather than
    // waiting. Standard error is merged, so every message the tests look for is in output.
    ProcessResult Qv70(const std::string& args) {
        return RunProcess("QV70_SIM_CONFIG=" + ShellQuote(scratch / "sim/sim.conf") +
                          " QV70_UNIT_DRIVER=" + ShellQuote(QV70_USB_DRIVER) + " " + ShellQuote(QV70_CLI) +
                          " " + args + " </dev/null 2>&1");
    }
    std::string MakeFile(const std::string& name, const std::string& bytes) {
        const std::string path = scratch / name;
        WriteFileBytes(path, bytes);
        return path;
    }
    // nlohmann::json::parse throws if ls prints anything but JSON, so a failed listing ends the
    // test with a parse error as well as the failed EXPECT.
    nlohmann::json Listing(int unit = 0) {
        const auto ls = Qv70("ls --json --unit " + std::to_string(unit));
        EXPECT_EQ(ls.exitCode, 0) << ls.output;
        return nlohmann::json::parse(ls.output);
    }

    // The card's volume passes fsck.fat and holds exactly `names`.
    void ExpectCleanCard(int unit, const Names& names) {
        // For unit 1 this checks sim/unit1.card. Every call shares the same scratch volume.img
        // path.
        ExpectCleanCardImage(QV70_CLI, scratch / ("sim/unit" + std::to_string(unit) + ".card"),
                             scratch / "volume.img", names);
    }

    ScratchDir scratch{QV70_TEST_TMP};
};

// The cases sit around 16 KB: 16384 bytes and 16385 bytes. One case is 3 MB plus one byte. Slot 4
// is the information file's slot, and it is tried both empty and at 16 KB.
TEST_F(UnitCommandsChain, PutAndGetAreByteIdentical) {
    struct Case {
        size_t size;
        int slot;
        const char* name;
    };
    const Case cases[] = {
        {0, 4, "QV70.CSV"}, {16384, 4, "QV70.CSV"}, {16385, 0, "A.WAV"}, {3 * 1024 * 1024 + 1, 2, "C.WAV"}};
    for (const Case& c : cases) {
        // Slot 4 gets c.size semicolons, with no wave header. The other slots get a real wave of
        // exactly c.size bytes.
        const std::string bytes = c.slot == 4 ? std::string(c.size, ';') : Wave(std::uint32_t(c.size));
        const std::string slot = " --slot " + std::to_string(c.slot);
        const auto put = Qv70("put " + ShellQuote(MakeFile(c.name, bytes)) + slot);
        ASSERT_EQ(put.exitCode, 0) << c.size << ": " << put.output;
        const std::string back = scratch / "back";
        const auto get = Qv70("get" + slot + " " + ShellQuote(back));
        ASSERT_EQ(get.exitCode, 0) << c.size << ": " << get.output;
        EXPECT_TRUE(ReadFileBytes(back) == bytes) << c.size;
        // The back file is removed before the next case, because get refuses to replace an
        // existing file without --yes (see GetNeverReplacesAFileUnasked).
        fs::remove(back);
        // The information file lists a sound file; it is itself the information file.
        ExpectCleanCard(0, c.slot == 4 ? Names{c.name} : Names{c.name, "QV70.CSV"});
        // Each case ends by emptying its slot. This keeps the card's contents to the one file
        // ExpectCleanCard expects in the next case.
        EXPECT_EQ(Qv70("rm --yes" + slot).exitCode, 0);
    }
    // Slot 2 was the last one filled and removed, so a null file here shows the rm really freed
    // it.
    const auto slots = Listing()["slots"];
    EXPECT_TRUE(slots[2]["file"].is_null()) << slots;
}

TEST_F(UnitCommandsChain, RefusedWritesSayWhyAndLeaveTheCardAsItWas) {
    ASSERT_EQ(Qv70("put " + ShellQuote(MakeFile("SAME.WAV", Wave(2000))) + " --slot 0").exitCode, 0);
    // The free space is read after SAME.WAV has landed. Every refused put below is then measured
    // against this number.
    const std::uint64_t free = Listing()["free_bytes"];
    struct Case {
        std::string args;
        const char* message;
    };
    // Each refusal has its own cause. SAME.WAV again is a duplicate, even in another slot. Slot 0
    // is already taken. The file has no wave in it. One byte too many overflows the card. Unit 1's
    // card is protected. The PC file does not exist.
    const Case cases[] = {
        {"put " + ShellQuote(scratch / "SAME.WAV") + " --slot 1", "Failed to write. Files duplicated."},
        {"put " + ShellQuote(MakeFile("OTHER.WAV", Wave(2000))) + " --slot 0", "Same file already exists."},
        {"put " + ShellQuote(MakeFile("NOWAVE.WAV", "no wave at all")) + " --slot 1", "Invalid file."},
        {"put " + ShellQuote(MakeFile("FULL.WAV", Wave(std::uint32_t(free + 1)))) + " --slot 1",
         "Disk full."},
        {"put " + ShellQuote(MakeFile("PROT.WAV", Wave(2000))) + " --slot 0 --unit 1", "Write protect."},
        {"put " + ShellQuote(scratch / "missing.wav") + " --slot 1", "Cannot open PC file 'missing.wav'."},
    };
    for (const Case& c : cases) {
        const auto result = Qv70(c.args);
        EXPECT_EQ(result.exitCode, 1) << c.args << ": " << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.args << ": " << result.output;
    }
    // An unchanged free count shows that no refused put left allocated space behind.
    EXPECT_EQ(Listing()["free_bytes"], free);
    ExpectCleanCard(0, {"SAME.WAV", "QV70.CSV"});
    // Unit 1's protected card holds nothing at all, not even QV70.CSV. The protected put wrote
    // nothing.
    ExpectCleanCard(1, {});

    // Exactly the free space fits.
    const auto full =
        Qv70("put " + ShellQuote(MakeFile("FULL.WAV", Wave(std::uint32_t(free)))) + " --slot 1");
    EXPECT_EQ(full.exitCode, 0) << full.output;
    EXPECT_EQ(Listing()["free_bytes"], 0);
}

TEST_F(UnitCommandsChain, AWaveTheRuleRefusesIsNamedWithItsReason) {
    // The fmt fields are format 1, 2 channels, 44100 Hz, byte rate 176400, block align 4 and 16
    // bits: a two-channel PCM wave with four data bytes.
    const std::string stereo = MakeFile(
        "STEREO.WAV", WaveBytes({{"fmt ", FmtBody({1, 2, 44100, 176400, 4, 16})}, {"data", "abcd"}}));
    const auto check = Qv70("wav check " + ShellQuote(stereo));
    const size_t at = check.output.find(": invalid: ");
    ASSERT_NE(at, std::string::npos) << check.output;
    // At + 11 skips the eleven characters of ": invalid: ". The length runs to that line's
    // newline, so a line "PATH: invalid: R" gives R.
    const std::string reason = check.output.substr(at + 11, check.output.find('\n', at) - at - 11);

    const auto put = Qv70("put " + ShellQuote(stereo) + " --slot 1");
    EXPECT_EQ(put.exitCode, 1) << put.output;
    EXPECT_NE(put.output.find("Invalid file."), std::string::npos) << put.output;
    // The put must repeat the exact reason that wav check gave, not just the generic message.
    EXPECT_NE(put.output.find(reason), std::string::npos) << put.output;
}

TEST_F(UnitCommandsChain, AUnitBusyWithAnotherProgramIsReportedOnce) {
    // An exclusive, non-blocking flock on the card file stands for another program's hold. The
    // descriptor is closed as soon as the put returns, which releases the lock.
    const int card = ::open((scratch / "sim/unit0.card").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(card, 0);
    ASSERT_EQ(::flock(card, LOCK_EX | LOCK_NB), 0); // the other program's hold
    const auto put = Qv70("put " + ShellQuote(MakeFile("A.WAV", Wave(2000))) + " --slot 0");
    ::close(card);
    EXPECT_EQ(put.exitCode, 1) << put.output;
    const std::string busy = "Cannot get information.";
    const size_t first = put.output.find(busy);
    ASSERT_NE(first, std::string::npos) << put.output;
    // Searching again from just past the first hit must find nothing, so the busy message is
    // printed once.
    EXPECT_EQ(put.output.find(busy, first + 1), std::string::npos) << put.output;
}

TEST_F(UnitCommandsChain, GetNeverReplacesAFileUnasked) {
    const std::string wave = Wave(50000);
    ASSERT_EQ(Qv70("put " + ShellQuote(MakeFile("A.WAV", wave)) + " --slot 0").exitCode, 0);
    const std::string existing = MakeFile("existing.wav", "the user's own file");
    // Without --yes the existing file must be left byte for byte as it was, with no scratch file
    // left beside it.
    const auto refused = Qv70("get --slot 0 " + ShellQuote(existing));
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_EQ(ReadFileBytes(existing), "the user's own file");
    EXPECT_EQ(ScratchFilesBeside(existing), std::vector<std::string>{});
    // Slot 3 was never written. The get fails before creating the target.
    const auto empty = Qv70("get --slot 3 " + ShellQuote(scratch / "none.wav"));
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.output.find("File does not exist."), std::string::npos) << empty.output;
    EXPECT_FALSE(fs::exists(scratch / "none.wav"));

    // --yes is what allows the replacement. The same command then succeeds and the file holds the
    // wave.
    ASSERT_EQ(Qv70("get --yes --slot 0 " + ShellQuote(existing)).exitCode, 0);
    EXPECT_TRUE(ReadFileBytes(existing) == wave);
}

TEST_F(UnitCommandsChain, GetWritesThroughNoLinkAndOverNoFileBesideTheTarget) {
    const std::string wave = Wave(40000);
    ASSERT_EQ(Qv70("put " + ShellQuote(MakeFile("A.WAV", wave)) + " --slot 0").exitCode, 0);
    const fs::path folder = scratch / "out";
    fs::create_directory(folder);
    // Names a reader might pick for its bytes in flight: a link to a file of
    // the user's, and a file of the user's.
    const std::string victim = MakeFile("victim.txt", "not to be written through");
    fs::create_symlink(victim, folder / "A.WAV.part");
    WriteFileBytes(folder / "A.WAV.tmp", "the user's own file");

    // Given a folder, get names the output after the slot's file, A.WAV. The planted .part link
    // and .tmp file sit where a writer might stage its bytes.
    const auto got = Qv70("get --slot 0 " + ShellQuote(folder));
    ASSERT_EQ(got.exitCode, 0) << got.output;
    EXPECT_TRUE(ReadFileBytes(folder / "A.WAV") == wave);
    EXPECT_EQ(ReadFileBytes(victim), "not to be written through");
    EXPECT_TRUE(fs::is_symlink(folder / "A.WAV.part"));
    EXPECT_EQ(ReadFileBytes(folder / "A.WAV.tmp"), "the user's own file");
    // Only the two planted names remain beside A.WAV, so get left no file of its own there.
    const std::vector<std::string> beside = ScratchFilesBeside(folder / "A.WAV");
    EXPECT_EQ(Names(beside.begin(), beside.end()), (Names{"A.WAV.part", "A.WAV.tmp"}))
        << "only the planted ones";
}

TEST_F(UnitCommandsChain, AFourSlotProjectIsBackedUpAndRestored) {
    const std::vector<std::string> names{"ANN.WAV", "CHIMEA.WAV", "CHIMEB.WAV", "MUSIC.WAV"};
    for (int slot = 0; slot < 4; ++slot) {
        // The four waves differ in size (30000 to 60000 bytes) and in seed, so a file restored
        // into the wrong slot would not match.
        const auto put =
            Qv70("put " + ShellQuote(MakeFile(names[slot], Wave(30000 + 10000 * slot, slot + 1))) +
                 " --slot " + std::to_string(slot));
        ASSERT_EQ(put.exitCode, 0) << put.output;
    }
    const Names onCard{"ANN.WAV", "CHIMEA.WAV", "CHIMEB.WAV", "MUSIC.WAV", "QV70.CSV"};
    ExpectCleanCard(0, onCard);

    const std::string project = scratch / "project";
    const auto backup = Qv70("backup --yes " + ShellQuote(project));
    ASSERT_EQ(backup.exitCode, 0) << backup.output;
    for (const std::string& name : names)
        EXPECT_TRUE(ReadFileBytes(project + "/" + name) == ReadFileBytes(scratch / name)) << name;
    EXPECT_TRUE(fs::exists(project + "/QV70.CSV"));

    // Restore onto the other card state: formatted first, then every file.
    ASSERT_EQ(Qv70("rm --yes --slot 2").exitCode, 0);
    const auto restore = Qv70("restore --yes " + ShellQuote(project));
    ASSERT_EQ(restore.exitCode, 0) << restore.output;
    ExpectCleanCard(0, onCard);
    const auto slots = Listing()["slots"];
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(slots[slot]["file"], names[slot]) << slots;

    // A project naming a file it does not hold is refused before the format.
    fs::remove(project + "/CHIMEB.WAV");
    const auto refused = Qv70("restore --yes " + ShellQuote(project));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("Cannot open PC file 'CHIMEB.WAV'."), std::string::npos) << refused.output;
    ExpectCleanCard(0, onCard);
}

} // namespace
} // namespace qv70::test
