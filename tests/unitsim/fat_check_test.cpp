// Cards the unit leaves behind, checked by outside tools: fsck.fat must
// accept the volume and mtools must list and copy the unit's files.
#include "unit_fixture.h"

#include "fat_image.h"
#include "run_process.h"

#include <fstream>
#include <iterator>

namespace qv70::unitsim::test {
namespace {

using qv70::test::RunProcess;
using qv70::test::ShellQuote;

// FatCheck adds to UnitFixture helpers that run outside tools on the unit's card; each helper
// extracts the card's FAT volume afresh to the same volume.img, so every call sees the card as it
// is at that moment. The tests reset m_unit before calling them.
class FatCheck : public UnitFixture {
protected:
    std::string Volume(const std::string& card) {
        const std::string out = (m_dir / "volume.img").string();
        std::string error;
        // A failed extraction is only a non-fatal failure and the path is still returned, so the
        // tool that runs next reports on whatever file is there.
        EXPECT_TRUE(ExtractFatVolume(card, out, &error)) << error;
        return out;
    }
    // fsck.fat -n on the card's volume; returns its exit code and prints its
    // words on failure.
    int Fsck(const std::string& card) {
        // -n keeps fsck.fat from changing the volume, and 2>&1 folds its complaints into the
        // captured output that is printed on failure.
        const auto r = RunProcess("fsck.fat -n " + ShellQuote(Volume(card)) + " 2>&1");
        if (r.exitCode != 0)
            ADD_FAILURE() << r.output;
        return r.exitCode;
    }
    // The exit code is not checked; callers search the listing text.
    std::string Mdir(const std::string& card) {
        return RunProcess("mdir -i " + ShellQuote(Volume(card)) + " ::/ 2>&1").output;
    }
    std::vector<uint8_t> Mcopy(const std::string& card, const std::string& name) {
        const std::string out = (m_dir / "copied").string();
        // The old copy goes first, so a failed mcopy cannot leave another file's bytes to compare;
        // with no output file the result is an empty vector.
        std::filesystem::remove(out);
        const auto r = RunProcess("mcopy -n -i " + ShellQuote(Volume(card)) + " ::" + name + " " +
                                  ShellQuote(out) + " 2>&1");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::ifstream in(out, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// The parameter is the card size in MB given to MakeUnit.
class FormattedCard : public FatCheck, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FormattedCard, IsAnEmptyVolumeThatFsckAndMtoolsAccept) {
    MakeUnit(GetParam());
    ASSERT_EQ(m_host->VendorIn(kRqFormat).Word(), status::kFormatStarted);
    // Polls until the status word reaches 0, the word a finished format reports; the loop has no
    // bound.
    while (m_host->Status() != 0) {
    }
    m_unit.reset(); // let go of the card
    EXPECT_EQ(Fsck(CardPath()), 0);
    const std::string listing = Mdir(CardPath());
    EXPECT_NE(listing.find("No files"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(Sizes, FormattedCard, ::testing::Values(16, 32, 64, 128));

TEST_F(FatCheck, FilesWrittenThroughTheUnitAreSeenByMtools) {
    MakeUnit(32);
    const auto a = RandomBytes(100000, 11);
    const auto csv = RandomBytes(300, 12);
    ASSERT_EQ(m_host->WriteFile("1KHZ.WAV", a), 0);
    ASSERT_EQ(m_host->WriteFile("MUTE.WAV", {}), 0);
    ASSERT_EQ(m_host->WriteFile("qv70.csv", csv), 0);
    m_unit.reset();
    EXPECT_EQ(Fsck(CardPath()), 0);
    const std::string listing = Mdir(CardPath());
    // mdir pads each short name to 8 characters, then the extension, then the size right-aligned;
    // qv70.csv shows as QV70 CSV because the unit stores names in upper case.
    EXPECT_NE(listing.find("1KHZ     WAV    100000"), std::string::npos) << listing;
    EXPECT_NE(listing.find("MUTE     WAV         0"), std::string::npos) << listing;
    EXPECT_NE(listing.find("QV70     CSV       300"), std::string::npos) << listing;
    EXPECT_EQ(Mcopy(CardPath(), "1KHZ.WAV"), a);
    EXPECT_EQ(Mcopy(CardPath(), "QV70.CSV"), csv);
}

TEST_F(FatCheck, DeletesAndRewritesLeaveAConsistentVolume) {
    MakeUnit(16);
    // Each round writes files of 20000, 40000, 60000 and 80000 bytes, deletes two of them, writes
    // G.WAV into the gaps and then deletes the rest, so clusters are freed and reused out of
    // order; only LAST.WAV remains.
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(m_host->WriteFile("F" + std::to_string(k) + ".WAV", RandomBytes(20000 * (k + 1), k)),
                      0);
        ASSERT_EQ(m_host->Delete("F1.WAV"), 0);
        ASSERT_EQ(m_host->Delete("F3.WAV"), 0);
        ASSERT_EQ(m_host->WriteFile("G.WAV", RandomBytes(70000, 99)), 0);
        for (const char* name : {"F0.WAV", "F2.WAV", "G.WAV"})
            ASSERT_EQ(m_host->Delete(name), 0);
    }
    ASSERT_EQ(m_host->WriteFile("LAST.WAV", RandomBytes(33333, 5)), 0);
    m_unit.reset();
    EXPECT_EQ(Fsck(CardPath()), 0);
    // This relies on RandomBytes giving the same bytes for the same size and seed.
    EXPECT_EQ(Mcopy(CardPath(), "LAST.WAV"), RandomBytes(33333, 5));
}

// Power fails at every few card operations while a second file is written
// and the first deleted: the card must stay a volume that fsck.fat accepts
// (or repairs), and a file that was complete must stay intact until its
// delete took effect.
TEST_F(FatCheck, PowerLossAtAnyPointLeavesARepairableCard) {
    const auto kept = RandomBytes(40000, 21);
    const auto second = RandomBytes(50000, 22);
    const std::string pristine = (m_dir / "pristine.card").string();
    MakeUnit(16);
    ASSERT_EQ(m_host->WriteFile("KEPT.WAV", kept), 0);
    m_unit.reset();
    std::filesystem::copy_file(CardPath(), pristine);

    bool sawUntouched = false, sawFinished = false; // the cuts span the whole change
    // Cuts after 0, 23, 46 … 414 operations, 19 runs, each from a fresh copy of the pristine card.
    for (uint64_t cut = 0; cut < 420; cut += 23) {
        SCOPED_TRACE("power cut after " + std::to_string(cut) + " operations");
        std::filesystem::remove(CardPath());
        std::filesystem::copy_file(pristine, CardPath());
        MakeUnit(16);
        // Once the power is cut the host calls may fail, so their results are ignored.
        m_unit->CutPowerAfter(cut);
        m_host->WriteFile("SECOND.WAV", second);
        m_host->Delete("KEPT.WAV");
        m_unit.reset();

        const std::string volume = Volume(CardPath());
        const auto check = RunProcess("fsck.fat -n " + ShellQuote(volume) + " 2>&1");
        if (check.exitCode != 0) {
            const auto repair = RunProcess("fsck.fat -a " + ShellQuote(volume) + " 2>&1");
            // The repair run may exit with 0 or 1; after it the volume must pass a no-change
            // check.
            ASSERT_LE(repair.exitCode, 1) << repair.output;
            const auto again = RunProcess("fsck.fat -n " + ShellQuote(volume) + " 2>&1");
            ASSERT_EQ(again.exitCode, 0) << check.output << again.output;
        }
        // Whatever survived is whole.
        const std::string listing = RunProcess("mdir -b -i " + ShellQuote(volume) + " ::/ 2>&1").output;
        const bool hasKept = listing.find("KEPT.WAV") != std::string::npos;
        const bool hasSecond = listing.find("SECOND.WAV") != std::string::npos;
        // A cut before anything landed shows only KEPT.WAV, and one after both steps shows only
        // SECOND.WAV.
        sawUntouched |= hasKept && !hasSecond;
        sawFinished |= !hasKept && hasSecond;
        const std::string out = (m_dir / "out").string();
        for (const auto& [name, bytes] : {std::pair{"KEPT.WAV", &kept}, std::pair{"SECOND.WAV", &second}}) {
            if (listing.find(name) == std::string::npos)
                continue;
            std::filesystem::remove(out);
            // mcopy's exit code is ignored; a failed copy leaves no file and the comparison fails.
            RunProcess("mcopy -n -i " + ShellQuote(volume) + " ::" + name + " " + ShellQuote(out));
            std::ifstream in(out, std::ios::binary);
            EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), *bytes) << name;
        }
    }
    EXPECT_TRUE(sawUntouched);
    EXPECT_TRUE(sawFinished);
}

} // namespace
} // namespace qv70::unitsim::test
