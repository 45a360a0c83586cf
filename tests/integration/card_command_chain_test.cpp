// qv70 card through the whole chain on a 16 MB simulated unit: a saved image
// is the card byte for byte, Start ("card init") leaves an empty volume that
// qv70 ls reads and fsck.fat accepts, a failed save keeps the old image, and
// nothing is erased for an image that does not fit.
#include "fat_volume_check.h"
#include "run_process.h"
#include "scratch_dir.h"
#include "wave_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace qv70::test {
namespace {

namespace fs = std::filesystem;

// Bytes in one page of the simulated card; the tests count 32 pages to a block, so one block is 32
// × 528 = 16896 bytes and block 2 starts at byte 33792.
constexpr std::size_t kPageBytes = 528;

// Each test gets its own scratch directory holding a fresh 16 MB simulated unit, so no test sees
// another test's card. scratch is a member, so it is built before this constructor body runs and
// already exists when sim init writes into it.
class CardCommandChain : public ::testing::Test {
protected:
    CardCommandChain() {
        const auto init =
            RunProcess(ShellQuote(QV70_CLI) + " sim init " + ShellQuote(scratch / "sim") + " --size 16");
        // Only an EXPECT: a failed init does not stop the test, whose own checks then fail.
        EXPECT_EQ(init.exitCode, 0) << init.output;
    }

    // Runs the command line against this test's simulator through QV70_SIM_CONFIG and
    // QV70_UNIT_DRIVER. Input comes from /dev/null, so a confirmation prompt reads end of input
    // and is taken as No, which the init and erase tests count on. stderr is merged so error
    // messages can be searched in output.
    ProcessResult Qv70(const std::string& args) {
        return RunProcess("QV70_SIM_CONFIG=" + ShellQuote(scratch / "sim/sim.conf") +
                          " QV70_UNIT_DRIVER=" + ShellQuote(QV70_USB_DRIVER) + " " + ShellQuote(QV70_CLI) +
                          " " + args + " </dev/null 2>&1");
    }
    // The raw image file the simulator keeps for unit 0's card; tests compare it byte for byte
    // before and after a command.
    std::string Card() const { return scratch / "sim/unit0.card"; }
    // Writes a noise wave of the given sample bytes into scratch and puts it into slot 0. The
    // ASSERT returns only from this helper, so the calling test goes on and fails at its own
    // checks.
    void PutFile(const std::string& name, std::uint32_t bytes) {
        const std::string path = scratch / name;
        WriteFileBytes(path, NoiseWave(bytes));
        const auto put = Qv70("put " + ShellQuote(path) + " --slot 0");
        ASSERT_EQ(put.exitCode, 0) << put.output;
    }

    ScratchDir scratch{QV70_TEST_TMP};
};

// The size check pins the whole card: 1024 blocks × 32 pages × 528 bytes = 17301504 bytes, which
// is more than 16 MiB because each page holds 528 bytes.
TEST_F(CardCommandChain, SaveGivesTheCardByteForByte) {
    PutFile("A.WAV", 200000);
    const std::string image = scratch / "card.dat";
    const auto save = Qv70("card save " + ShellQuote(image));
    ASSERT_EQ(save.exitCode, 0) << save.output;
    EXPECT_NE(save.output.find("File saved."), std::string::npos);
    const std::string saved = ReadFileBytes(image);
    EXPECT_EQ(saved.size(), 1024u * 32 * kPageBytes);
    // Comparing with == instead of EXPECT_EQ keeps gtest from printing both 17 MB strings when
    // they differ.
    EXPECT_TRUE(saved == ReadFileBytes(Card()));
}

TEST_F(CardCommandChain, InitLeavesAnEmptyVolume) {
    PutFile("A.WAV", 100000);
    // Without --yes the prompt reads /dev/null and is refused with exit 1; the listing afterwards
    // shows the card still holds A.WAV.
    const auto refused = Qv70("card init");
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_EQ(nlohmann::json::parse(Qv70("ls --json").output)["slots"][0]["file"], "A.WAV")
        << "No erases nothing";

    // With --yes every slot of the listing must then be null, and the extracted volume must pass
    // fsck.fat -n, which only checks and never repairs.
    const auto init = Qv70("card init --yes");
    ASSERT_EQ(init.exitCode, 0) << init.output;
    EXPECT_NE(init.output.find("Data written correctly."), std::string::npos) << init.output;
    const auto ls = Qv70("ls --json");
    ASSERT_EQ(ls.exitCode, 0) << ls.output;
    const nlohmann::json listing = nlohmann::json::parse(ls.output);
    for (const auto& slot : listing["slots"])
        EXPECT_TRUE(slot["file"].is_null()) << slot;
    const std::string volume = scratch / "volume.img";
    const auto extract = Qv70("sim fat-image " + ShellQuote(Card()) + " " + ShellQuote(volume));
    ASSERT_EQ(extract.exitCode, 0) << extract.output;
    const auto fsck = RunProcess("fsck.fat -n " + ShellQuote(volume) + " 2>&1");
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
}

TEST_F(CardCommandChain, InitRefusesAnImageWithoutAWholeSystemAreaBeforeErasing) {
    const std::string before = ReadFileBytes(Card());
    const std::string image = scratch / "short.dat";
    // Six blocks less one page: 6 × 32 × 528 − 528 = 100848 bytes of 0xFF.
    WriteFileBytes(image, std::string(6 * 32 * kPageBytes - kPageBytes, '\xFF'));
    // The short image, a missing image and the card write command must each exit 1 with the same
    // message.
    for (const std::string& args : {"card init --yes --image " + ShellQuote(image),
                                    "card init --yes --image " + ShellQuote(scratch / "missing.dat"),
                                    "card write --yes " + ShellQuote(image)}) {
        const auto run = Qv70(args);
        EXPECT_EQ(run.exitCode, 1) << args;
        EXPECT_NE(run.output.find("Cannot access files."), std::string::npos) << args << ": " << run.output;
    }
    // Comparing the whole card shows that none of the three refused commands erased anything
    // first.
    EXPECT_TRUE(ReadFileBytes(Card()) == before);
}

// The card goes busy half way (another program takes its lock): the old image
// stays as it was and no new file is left beside it.
TEST_F(CardCommandChain, AFailedSaveLeavesTheOldImageWhole) {
    // The old image is 1000 pages of 'o', easy to tell apart from any card bytes after the run.
    const std::string image = scratch / "old.dat";
    WriteFileBytes(image, std::string(1000 * kPageBytes, 'o'));
    std::atomic<bool> done{false};
    ProcessResult save;
    // The save runs on its own thread while this thread makes the card busy; done is atomic
    // because the loop reads it while the thread writes it, and save is read only after join.
    std::thread run([&] {
        save = Qv70("card save " + ShellQuote(image));
        done = true;
    });
    int lock = -1;
    // Polls every 5 ms for a .tmp file in scratch larger than 100 pages (52800 bytes), which shows
    // the save is partway through writing beside the image; only then is the card opened and
    // locked with an exclusive flock. The loop also ends if the save finishes first.
    while (!done && lock < 0) {
        for (const auto& entry : fs::directory_iterator(scratch.Path()))
            if (entry.path().extension() == ".tmp" && entry.file_size() > 100 * kPageBytes) {
                lock = ::open(Card().c_str(), O_RDONLY);
                ::flock(lock, LOCK_EX);
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Joined before the ASSERT below, so a failed assertion never leaves a joinable std::thread to
    // be destroyed.
    run.join();
    // If the save finished before the lock was taken the test shows nothing, so it stops here;
    // closing the descriptor afterwards releases the flock.
    ASSERT_GE(lock, 0) << "the save ended before the card could be taken";
    ::close(lock);
    // The busy card must fail the save with exit 1 and its message, leave the old image exactly as
    // written, and leave no .tmp file anywhere in scratch.
    EXPECT_EQ(save.exitCode, 1) << save.output;
    EXPECT_NE(save.output.find("Failed to save."), std::string::npos) << save.output;
    EXPECT_TRUE(ReadFileBytes(image) == std::string(1000 * kPageBytes, 'o'));
    for (const auto& entry : fs::directory_iterator(scratch.Path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// Page 33 is the second page of block 1 (33 = 1 × 32 + 1), so the JSON must report block 1, and
// the raw output must equal 528 card bytes starting at 33 × 528 = 17424.
TEST_F(CardCommandChain, OnePageAsDumpJsonOrRawBytes) {
    const std::string card = ReadFileBytes(Card());
    const auto json = Qv70("card page 33 --json");
    ASSERT_EQ(json.exitCode, 0) << json.output;
    const auto page = nlohmann::json::parse(json.output);
    EXPECT_EQ(page["block"], 1);
    EXPECT_EQ(page["status"], 0);
    const std::string raw = scratch / "page.bin";
    ASSERT_EQ(Qv70("card page 33 --out " + ShellQuote(raw)).exitCode, 0);
    EXPECT_TRUE(ReadFileBytes(raw) == card.substr(33 * kPageBytes, kPageBytes));
    // The plain dump is checked only for its first offset label and its block line.
    const auto dump = Qv70("card page 33");
    EXPECT_NE(dump.output.find("000 :"), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("Block address 1"), std::string::npos) << dump.output;

    // Usage errors exit 2, unlike the exit 1 of refusals: page 32768 is one past the last of 1024
    // × 32 pages, block 1024 is one past the last block, and -1 and a missing page number are
    // rejected too.
    for (const char* args : {"card page 32768", "card page -1", "card erase 1024 --yes", "card page"})
        EXPECT_EQ(Qv70(args).exitCode, 2) << args;
}

// Without --yes the erase is refused with exit 1 and the card stays the same.
TEST_F(CardCommandChain, EraseAsksAndErasesOneBlock) {
    const std::string before = ReadFileBytes(Card());
    EXPECT_EQ(Qv70("card erase 2").exitCode, 1) << "without --yes the answer is No";
    EXPECT_TRUE(ReadFileBytes(Card()) == before);
    // With --yes block 2 (bytes 33792 to 50687) must read all 0xFF, and every byte from block 3 on
    // must be unchanged; blocks 0 and 1 are not compared.
    const auto erase = Qv70("card erase 2 --yes");
    ASSERT_EQ(erase.exitCode, 0) << erase.output;
    const std::string after = ReadFileBytes(Card());
    EXPECT_EQ(after.substr(2 * 32 * kPageBytes, 32 * kPageBytes), std::string(32 * kPageBytes, '\xFF'));
    EXPECT_TRUE(after.substr(3 * 32 * kPageBytes) == before.substr(3 * 32 * kPageBytes));
}

} // namespace
} // namespace qv70::test
