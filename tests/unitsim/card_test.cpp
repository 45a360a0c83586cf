// The NAND card and its block map: erase and program rules, bad blocks,
// the image file's size and lock, and copies left behind by a crash.
#include "unit_fixture.h"

#include "block_map.h"
#include "nand_card.h"
#include "redundant_area.h"
#include "short_name.h"

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

namespace qv70::unitsim::test {
namespace {

class Card : public ::testing::Test {
protected:
    // Table tests call it again for each case: a fresh folder and card each time.
    void SetUp() override {
        m_card.reset();
        m_scratch.emplace(kScratchRoot);
        m_dir = m_scratch->Path();
        m_path = (m_dir / "card.img").string();
        std::string error;
        ASSERT_TRUE(NandCard::CreateErased(m_path, *GeometryForSize(16), &error)) << error;
        m_card = NandCard::Open(m_path, false, &error);
        ASSERT_TRUE(m_card) << error;
        ASSERT_TRUE(m_card->TryLock());
    }
    std::optional<qv70::test::ScratchDir> m_scratch;
    std::filesystem::path m_dir;
    std::string m_path;
    std::unique_ptr<NandCard> m_card;
};

TEST_F(Card, ImageIsErasedAndSizedFromItsGeometry) {
    EXPECT_EQ(std::filesystem::file_size(m_path), 1024u * 32 * 528);
    EXPECT_TRUE(m_card->PageErased(0));
    EXPECT_TRUE(m_card->PageErased(32767));
    std::string error;
    EXPECT_FALSE(NandCard::CreateErased(m_path, *GeometryForSize(16), &error)); // never over a card
}

TEST_F(Card, ProgramNeedsAnErasedPageAndEraseTakesTheWholeBlock) {
    std::vector<uint8_t> page(528, 0x5A);
    EXPECT_EQ(m_card->Program(40, page.data()), NandResult::Ok);
    EXPECT_EQ(std::memcmp(m_card->Page(40), page.data(), 528), 0);
    EXPECT_EQ(m_card->Program(40, page.data()), NandResult::NotErased);
    EXPECT_EQ(m_card->Program(41, page.data()), NandResult::Ok);
    EXPECT_EQ(m_card->Erase(1), NandResult::Ok);
    EXPECT_TRUE(m_card->PageErased(40));
    EXPECT_TRUE(m_card->PageErased(41));
    EXPECT_EQ(m_card->Program(32768, page.data()), NandResult::BadAddress);
    EXPECT_EQ(m_card->Erase(1024), NandResult::BadAddress);
}

// A single programmed bit anywhere in a page, data or redundant area, makes
// the page and its block count as holding data: a program there is refused
// and an erase of the block is not skipped.
TEST_F(Card, OneProgrammedByteAnywhereKeepsAPageFromCountingAsErased) {
    for (const uint32_t at : {0u, 7u, 8u, 511u, 512u, 527u}) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> page(528, 0xFF);
        page[at] = 0xFE;
        ASSERT_EQ(m_card->Program(63, page.data()), NandResult::Ok); // the last page of block 1
        EXPECT_FALSE(m_card->PageErased(63));
        EXPECT_EQ(m_card->Program(63, page.data()), NandResult::NotErased);
        EXPECT_EQ(m_card->Erase(1), NandResult::Ok);
        EXPECT_TRUE(m_card->PageErased(63));
    }
}

// A run of pages goes in order and stops where a single program would: the
// pages before the stop are on the card, in this mapping and in the file.
TEST_F(Card, ProgramPagesStopsWhereAProgramWouldFail) {
    struct Case {
        const char* what;
        uint32_t first, count;
        int32_t dirtyPage; // page programmed beforehand, -1 none
        uint64_t powerOps; // card operations before the power goes
        NandResult result;
        uint32_t programmed; // pages of the run that reach the card
    };
    const Case cases[] = {
        {"whole block", 64, 32, -1, ~uint64_t(0), NandResult::Ok, 32},
        {"stops at a page holding data", 64, 32, 64 + 5, ~uint64_t(0), NandResult::NotErased, 5},
        {"stops past the last page", 32768 - 2, 4, -1, ~uint64_t(0), NandResult::BadAddress, 2},
        {"power goes mid-run", 64, 32, -1, 7, NandResult::Ok, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp(); // a fresh card for each case
        std::vector<uint8_t> run(size_t(c.count) * kPageBytes);
        for (size_t i = 0; i < run.size(); ++i)
            run[i] = uint8_t(i * 7 + 1);
        const std::vector<uint8_t> marker(kPageBytes, 0x00);
        if (c.dirtyPage >= 0) {
            ASSERT_EQ(m_card->Program(uint32_t(c.dirtyPage), marker.data()), NandResult::Ok);
        }
        m_card->CutPowerAfter(c.powerOps);
        EXPECT_EQ(m_card->ProgramPages(c.first, c.count, run.data()), c.result);

        std::string error;
        auto reopened = NandCard::Open(m_path, false, &error); // the file itself, not this mapping
        ASSERT_TRUE(reopened) << error;
        for (uint32_t i = 0; i < c.count && c.first + i < 32768; ++i) {
            const uint8_t* expected = i < c.programmed ? run.data() + size_t(i) * kPageBytes
                                      : int32_t(c.first + i) == c.dirtyPage ? marker.data()
                                                                            : nullptr;
            for (const NandCard* card : {m_card.get(), reopened.get()}) {
                if (expected)
                    EXPECT_EQ(std::memcmp(card->Page(c.first + i), expected, kPageBytes), 0) << "page " << i;
                else
                    EXPECT_TRUE(card->PageErased(c.first + i)) << "page " << i;
            }
        }
    }
}

// The scan of a card reads only its blocks' first and last redundant areas;
// they must be the bytes the whole pages hold, for runs of any length.
TEST_F(Card, BlockEndsAreTheFirstAndLastPagesRedundantAreas) {
    std::mt19937 random(7);
    std::vector<uint8_t> page(528);
    for (uint32_t block : {0u, 1u, 255u, 256u, 300u, 1023u})
        for (uint32_t p : {0u, 31u}) {
            for (auto& b : page)
                b = uint8_t(random());
            ASSERT_EQ(m_card->Program(block * 32 + p, page.data()), NandResult::Ok);
        }
    for (const auto& [first, count] : {std::pair{0u, 1024u}, std::pair{1u, 300u}, std::pair{1023u, 1u}}) {
        std::vector<BlockEnds> ends(count);
        m_card->ReadBlockEnds(first, count, ends.data());
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t block = first + i;
            EXPECT_EQ(std::memcmp(&ends[i].head, m_card->Page(block * 32) + 512, 16), 0) << block;
            EXPECT_EQ(std::memcmp(&ends[i].tail, m_card->Page(block * 32 + 31) + 512, 16), 0) << block;
        }
    }
}

TEST_F(Card, BadBlockMarkSurvivesEraseAndIsSkipped) {
    std::vector<uint8_t> page(528, 0xFF);
    page[512 + 5] = 0x00; // block status
    ASSERT_EQ(m_card->Program(7 * 32, page.data()), NandResult::Ok);
    EXPECT_TRUE(m_card->BlockMarkedBad(7));
    EXPECT_EQ(m_card->Erase(7), NandResult::BadBlock);
    EXPECT_TRUE(m_card->BlockMarkedBad(7));

    BlockMap map(*m_card);
    map.Rebuild();
    std::vector<uint8_t> data(kBlockDataBytes, 0x11);
    for (int i = 0; i < 50; ++i) // copy-on-write walks the data pool
        ASSERT_TRUE(map.WriteBlock(kFirstDataBlock, data.data()));
    EXPECT_TRUE(m_card->BlockMarkedBad(7));
}

TEST_F(Card, WriteProtectRefusesProgramAndErase) {
    m_card->SetWriteProtected(true);
    std::vector<uint8_t> page(528, 0);
    EXPECT_EQ(m_card->Program(0, page.data()), NandResult::WriteProtected);
    EXPECT_EQ(m_card->Erase(0), NandResult::WriteProtected);
    EXPECT_TRUE(m_card->PageErased(0));
}

TEST_F(Card, LockIsExclusiveAcrossHolders) {
    std::string error;
    auto other = NandCard::Open(m_path, false, &error);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->TryLock());
    m_card->Unlock();
    EXPECT_TRUE(other->TryLock());
}

TEST_F(Card, ChangeWatchTellsWhetherSomeoneElseWroteTheImageSinceTheLastUnlock) {
    std::vector<uint8_t> page(528, 0);
    EXPECT_TRUE(m_card->ChangedSinceUnlock()); // never released: nothing is known
    ASSERT_EQ(m_card->Program(0, page.data()), NandResult::Ok);
    m_card->Unlock();
    ASSERT_TRUE(m_card->TryLock());
    EXPECT_FALSE(m_card->ChangedSinceUnlock()); // only our own write

    std::string error;
    auto other = NandCard::Open(m_path, false, &error);
    ASSERT_TRUE(other) << error;
    m_card->Unlock();
    ASSERT_TRUE(other->TryLock());
    ASSERT_EQ(other->Program(1, page.data()), NandResult::Ok);
    other->Unlock();
    ASSERT_TRUE(m_card->TryLock());
    EXPECT_TRUE(m_card->ChangedSinceUnlock());
    m_card->Unlock();
    ASSERT_TRUE(m_card->TryLock());
    EXPECT_FALSE(m_card->ChangedSinceUnlock()); // that change was told once

    // A program that ignores the lock and writes the file plainly.
    m_card->Unlock();
    {
        std::fstream plain(m_path, std::ios::in | std::ios::out | std::ios::binary);
        plain.seekp(5000);
        plain.put('\0');
    }
    ASSERT_TRUE(m_card->TryLock());
    EXPECT_TRUE(m_card->ChangedSinceUnlock());
    EXPECT_FALSE(m_card->PageErased(5000 / 528)); // and the read sees it
}

// Bit by bit from the definition: every set bit flips the line parity of
// its byte index (odd half for index bits set, even half for those clear)
// and the column parity of its bit position.
std::array<uint8_t, 3> ReferenceEcc(const uint8_t* data) {
    uint32_t line = 0, column = 0;
    for (uint32_t i = 0; i < 256; ++i)
        for (uint32_t b = 0; b < 8; ++b) {
            if (!((data[i] >> b) & 1))
                continue;
            for (uint32_t k = 0; k < 8; ++k)
                line ^= 1u << (2 * k + ((i >> k) & 1));
            for (uint32_t k = 0; k < 3; ++k)
                column ^= 1u << (2 * k + ((b >> k) & 1));
        }
    return {uint8_t(~line), uint8_t(~(line >> 8)), uint8_t(~((column << 2) & 0xFC))};
}

TEST(Ecc, MatchesTheBitwiseDefinition) {
    std::mt19937 random(70);
    struct Case {
        const char* name;
        std::function<uint8_t(uint32_t)> byte;
    };
    const Case cases[] = {
        {"zeros", [](uint32_t) { return uint8_t(0); }},
        {"erased", [](uint32_t) { return uint8_t(0xFF); }},
        {"first bit", [](uint32_t i) { return uint8_t(i == 0 ? 0x01 : 0); }},
        {"last bit", [](uint32_t i) { return uint8_t(i == 255 ? 0x80 : 0); }},
        {"one bit inside", [](uint32_t i) { return uint8_t(i == 0x5A ? 0x08 : 0); }},
        {"index pattern", [](uint32_t i) { return uint8_t(i); }},
        {"noise", [&random](uint32_t) { return uint8_t(random()); }},
        {"more noise", [&random](uint32_t) { return uint8_t(random()); }},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 256> data{};
        for (uint32_t i = 0; i < 256; ++i)
            data[i] = c.byte(i);
        std::array<uint8_t, 3> ecc{};
        ComputeEcc256(data.data(), ecc.data());
        EXPECT_EQ(ecc, ReferenceEcc(data.data())) << c.name;
    }
}

TEST_F(Card, WronglySizedOrMissingImagesAreRefusedWithTheirReason) {
    std::string error;
    const std::string shortImage = (m_dir / "short.img").string();
    std::filesystem::copy_file(m_path, shortImage);
    std::filesystem::resize_file(shortImage, 1024u * 32 * 528 - 1);
    EXPECT_FALSE(NandCard::Open(shortImage, false, &error));
    EXPECT_NE(error.find("17301503 bytes"), std::string::npos) << error;
    EXPECT_FALSE(NandCard::Open((m_dir / "none.img").string(), false, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST_F(Card, RedundantAreaCarriesTheBlockAddressAndEcc) {
    BlockMap map(*m_card);
    map.Rebuild();
    std::vector<uint8_t> data(kBlockDataBytes, 0);
    data[3] = 0x01;
    ASSERT_TRUE(map.WriteBlock(kFirstDataBlock + 9, data.data()));
    // Find the copy and look at its redundant area.
    for (uint32_t b = kSystemPhysicalBlocks; b < 1024; ++b) {
        const auto* area = reinterpret_cast<const RedundantArea*>(m_card->Page(b * 32) + 512);
        if (ClaimedBlock(*area) != kFirstDataBlock + 9)
            continue;
        EXPECT_EQ(area->dataStatus, 0xFF);
        EXPECT_EQ(area->blockStatus, 0xFF);
        uint8_t ecc[3];
        ComputeEcc256(m_card->Page(b * 32), ecc);
        EXPECT_EQ(std::memcmp(ecc, area->ecc1, 3), 0);
        ComputeEcc256(std::vector<uint8_t>(256, 0).data(), ecc);
        EXPECT_EQ(std::memcmp(ecc, area->ecc2, 3), 0);
        EXPECT_NE(std::memcmp(area->ecc1, area->ecc2, 3), 0); // one bit differs
        return;
    }
    FAIL() << "no copy of the block found";
}

TEST_F(Card, TheNewerCompleteCopyWinsAfterACrash) {
    BlockMap map(*m_card);
    map.Rebuild();
    std::vector<uint8_t> v1(kBlockDataBytes, 1), v2(kBlockDataBytes, 2), out(kBlockDataBytes);
    ASSERT_TRUE(map.WriteBlock(kFat1Block, v1.data()));
    // Power fails after the new copy's pages but before the old copy's erase.
    m_card->CutPowerAfter(32 + 1);
    ASSERT_TRUE(map.WriteBlock(kFat1Block, v2.data()));
    BlockMap after(*m_card);
    after.Rebuild();
    after.ReadBlockData(kFat1Block, out.data());
    EXPECT_EQ(out, v2);

    // Power fails half-way through the next copy: the last complete one stays.
    BlockMap again(*m_card);
    again.Rebuild();
    m_card->CutPowerAfter(1 + 16);
    again.WriteBlock(kFat1Block, v1.data());
    BlockMap last(*m_card);
    last.Rebuild();
    last.ReadBlockData(kFat1Block, out.data());
    EXPECT_EQ(out, v2);
}

TEST(ShortNames, ParseAsTheDirectoryStoresThem) {
    struct Case {
        const char* in;
        const char* stored; // nullptr: refused
    };
    const Case cases[] = {
        {"a.wav", "A       WAV"},
        {"12345678.CSV", "12345678CSV"},
        {"NOEXT", "NOEXT      "},
        {"20KHZ-L.WAV", "20KHZ-L WAV"},
        {"\xE5X.WAV", "\x05X      WAV"},
        {"", nullptr},
        {"123456789.WAV", nullptr},
        {"A.WAVE", nullptr},
        {"A..WAV", nullptr},
        {"A B.WAV", nullptr},
        {"A\tB", nullptr},
        {"A/B", nullptr},
        {"A.", nullptr},
    };
    for (const Case& c : cases) {
        const auto name = ParseShortName(c.in);
        if (!c.stored) {
            EXPECT_FALSE(name) << c.in;
            continue;
        }
        ASSERT_TRUE(name) << c.in;
        EXPECT_EQ(std::string(name->begin(), name->end()), c.stored);
    }
}

} // namespace
} // namespace qv70::unitsim::test
