// The card operations against a page-store card: what reaches the card, what
// reaches the image file, and which outcome is reported.
#include "card_pages.h"
#include "page_store_device.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace qv70 {
namespace {

using test::PageStoreDevice;

// A card of 4 blocks of 32 pages, each page filled with its own number.
class CardPagesTest : public ::testing::Test {
protected:
    // 32 pages per block and 4 blocks give 128 pages. Each card page is filled with page & 0x7F,
    // so card bytes never have the high bit set, while image bytes always do. A byte comparison
    // therefore shows which side any page came from.
    CardPagesTest() : m_card(32, 4), m_pages(m_card, 0) {
        for (DWORD page = 0; page < m_card.TotalPages(); ++page)
            std::memset(m_card.Page(page), int(page & 0x7F), 528);
    }

    // An image of `pages` pages, page n filled with 0x80 | n.
    std::string MakeImage(const std::string& name, std::size_t pages) {
        // Each page is 528 bytes. Because the image fill keeps the high bit set, a page copied
        // from the image can never be mistaken for the card's own contents.
        std::string bytes;
        for (std::size_t page = 0; page < pages; ++page)
            bytes += std::string(528, char(0x80 | (page & 0x7F)));
        test::WriteFileBytes(m_dir / name, bytes);
        return m_dir / name;
    }
    // The whole simulated card as one string, so it can be compared byte for byte with an image
    // file's contents.
    std::string CardBytes() const { return std::string(m_card.pages.begin(), m_card.pages.end()); }

    PageStoreDevice m_card;
    CardPages m_pages;
    test::ScratchDir m_dir{QV70_TEST_TMP};
};

// 127 pages is one short of the 128-page card. The refusal must come before the first erase: no
// erase is counted, no page is attempted and every card byte is unchanged.
TEST_F(CardPagesTest, WriteCardRefusesAShortImageBeforeErasingAnything) {
    const auto image = MediaImageReader::Open(MakeImage("short.dat", 127));
    ASSERT_TRUE(image);
    const std::string before = CardBytes();
    EXPECT_EQ(m_pages.WriteCard(*image).fault, CardFault::ImageShort);
    EXPECT_EQ(m_card.erases, 0);
    EXPECT_TRUE(m_card.writtenPages.empty());
    EXPECT_EQ(CardBytes(), before);
}

// Page 70 is forced to answer 3. The run still erases all 4 blocks and attempts all 128 pages, and
// only afterwards reports the refused page's fault and status word.
TEST_F(CardPagesTest, WriteCardWritesEveryPageAndReportsTheFirstRefusedOne) {
    m_card.writeStatus[70] = 3;
    const std::string path = MakeImage("whole.dat", 128);
    const auto image = MediaImageReader::Open(path);
    const CardOutcome outcome = m_pages.WriteCard(*image);
    EXPECT_EQ(outcome.fault, CardFault::Status);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(m_card.erases, 4);
    EXPECT_EQ(m_card.writtenPages.size(), 128u);
}

// Writing succeeds because each block is erased to 0xFF before its pages are programmed, which the
// fake's programming rule requires.
TEST_F(CardPagesTest, WriteCardCopiesTheImageOntoTheCard) {
    const std::string path = MakeImage("whole.dat", 128);
    const auto image = MediaImageReader::Open(path);
    const CardOutcome outcome = m_pages.WriteCard(*image);
    EXPECT_TRUE(outcome.Ok());
    EXPECT_EQ(CardBytes(), test::ReadFileBytes(path));
}

// With write protection the fake answers an erase with status word 2, and the outcome carries that
// word. Once the unit is absent, opening it fails, so the fault becomes NoUnit rather than a
// status.
TEST_F(CardPagesTest, AnEraseTheCardRefusesIsAFailureNotADone) {
    m_card.writeProtected = true;
    const CardOutcome outcome = m_pages.EraseBlock(1);
    EXPECT_EQ(outcome.fault, CardFault::Status);
    EXPECT_EQ(outcome.status, 2);
    m_card.present = false;
    EXPECT_EQ(m_pages.EraseBlock(1).fault, CardFault::NoUnit);
}

// Progress is counted in pages: the last `done` value reported is 128, the card's page count.
TEST_F(CardPagesTest, SaveCardGivesTheWholeCard) {
    const std::string path = m_dir / "card.dat";
    std::uint64_t lastDone = 0;
    EXPECT_TRUE(m_pages.SaveCard(path, [&](std::uint64_t done, std::uint64_t) { lastDone = done; }).Ok());
    EXPECT_EQ(test::ReadFileBytes(path), CardBytes());
    EXPECT_EQ(lastDone, 128u);
}

// Each case uses a fresh 32x4 card and a 200-page image. A save that went through would shorten
// the file to 128 pages, so an unchanged file shows that nothing replaced it. readStatus[5] = 1
// makes page 5 answer as beyond the card, although it lies inside it.
TEST_F(CardPagesTest, AFailedSaveLeavesTheExistingImageWhole) {
    struct Case {
        const char* what;
        std::function<void(PageStoreDevice&)> breakCard;
        CardFault fault;
    };
    const Case cases[] = {
        {"busy page", [](PageStoreDevice& card) { card.readStatus[77] = 0x80; }, CardFault::Status},
        {"page beyond the card", [](PageStoreDevice& card) { card.readStatus[5] = 1; }, CardFault::Status},
        {"unit gone", [](PageStoreDevice& card) { card.present = false; }, CardFault::NoUnit},
    };
    for (const Case& c : cases) {
        PageStoreDevice card(32, 4);
        c.breakCard(card);
        // MakeImage rewrites old.dat on every pass, so each case starts from the same 200 pages.
        const std::string path = MakeImage("old.dat", 200);
        const std::string old = test::ReadFileBytes(path);
        EXPECT_EQ(CardPages(card, 0).SaveCard(path).fault, c.fault) << c.what;
        EXPECT_EQ(test::ReadFileBytes(path), old) << c.what;
    }
    // After all cases the scratch folder must hold only old.dat, so any temporary file used by a
    // failed save must be gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Path()),
                            std::filesystem::directory_iterator()),
              1)
        << "a sibling was left";
}

TEST_F(CardPagesTest, SaveCardNeverWritesAnImageAnotherHolderHasLocked) {
    const std::string path = MakeImage("held.dat", 128);
    const std::string old = test::ReadFileBytes(path);
    // Another descriptor takes an exclusive flock on the image while SaveCard runs.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // SaveCard must give up with ImageAccess instead of waiting or overwriting the file.
    EXPECT_EQ(m_pages.SaveCard(path).fault, CardFault::ImageAccess);
    ::close(fd);
    EXPECT_EQ(test::ReadFileBytes(path), old);
    EXPECT_EQ(m_card.opens, 0) << "the image is checked before the unit is opened";
}

// With 8 blocks of 32 pages there is room for the 6-block system area of 192 pages. A 191-page
// image is refused without programming any page. A whole image is written after all 8 blocks are
// erased, and the card is then told to reread itself.
TEST_F(CardPagesTest, TheSystemAreaIsCheckedWrittenAndAnnounced) {
    PageStoreDevice card(32, 8); // room for the six blocks of the system area
    CardPages pages(card, 0);
    MediaGeometry geometry;
    // Without routing, the geometry comes straight from the fake's media id, here 32 pages per
    // block and 8 blocks.
    ASSERT_EQ(pages.ReadGeometryAfterRouting(false, geometry), CardFault::None);
    const auto shortImage = MediaImageReader::Open(MakeImage("short.dat", 6 * 32 - 1));
    EXPECT_FALSE(CardPages::HoldsSystemArea(*shortImage, geometry));
    EXPECT_EQ(pages.WriteSystemArea(*shortImage).fault, CardFault::ImageShort);
    EXPECT_TRUE(card.writtenPages.empty());

    const auto image = MediaImageReader::Open(MakeImage("system.dat", 6 * 32));
    EXPECT_TRUE(pages.EraseAllBlocks(geometry).Ok());
    EXPECT_EQ(card.erases, 8);
    EXPECT_TRUE(pages.WriteSystemArea(*image).Ok());
    EXPECT_EQ(card.writtenPages.size(), 6u * 32);
    EXPECT_EQ(card.commands.back(), kCmdRereadCard);

    // The pages are written as before, but the reread reply of 1 turns the outcome into a Status
    // fault that carries that reply.
    card.commandReplies[kCmdRereadCard] = 1; // no volume found
    EXPECT_TRUE(pages.EraseAllBlocks(geometry).Ok());
    const CardOutcome outcome = pages.WriteSystemArea(*image);
    EXPECT_EQ(outcome.fault, CardFault::Status);
    EXPECT_EQ(outcome.status, 1);
}

// Command 1 is answered 0 instead of the default 1. With routing asked for, that reply is refused
// as ModelRefused. Without routing the command's reply is not checked, and the geometry is read:
// 32 x 4 = 128 pages.
TEST_F(CardPagesTest, RoutingMustBeAnsweredWithOne) {
    m_card.commandReplies[1] = 0;
    MediaGeometry geometry;
    EXPECT_EQ(m_pages.ReadGeometryAfterRouting(true, geometry), CardFault::ModelRefused);
    EXPECT_EQ(m_pages.ReadGeometryAfterRouting(false, geometry), CardFault::None);
    EXPECT_EQ(geometry.TotalPages(), 128u);
}

// Bytes 2-3 hold pages per block and bytes 4-5 the block count, both little-endian, as the fake's
// GetMediaId lays them out. In the first case that gives 32 pages and 0x2000 = 8192 blocks. The
// failure message prints both numbers.
TEST(MediaGeometry, IdentitiesNoCardCanHaveAreRefused) {
    struct Case {
        BYTE id[6];
        bool usable;
    };
    const Case cases[] = {
        {{0x98, 0x79, 32, 0, 0x00, 0x20}, true},  // 128 MB
        {{0x98, 0x79, 0, 0, 0x00, 0x20}, false},  // no pages per block
        {{0x98, 0x79, 32, 0, 0x00, 0x00}, false}, // no blocks
        {{0x98, 0x79, 33, 0, 0x00, 0x20}, false}, // beyond the largest card
        {{0x98, 0x79, 0xFF, 0xFF, 0xFF, 0xFF}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseMediaId(c.id).has_value(), c.usable)
            << int(c.id[2]) << "/" << int(c.id[4] | c.id[5] << 8);
}

// Names are looked up by kind (1 and 4 are known, 0 is not) or by block count (2048 is known, 100
// is not). An unknown value gives nullptr.
TEST(MediaGeometry, FactoryImagesAreNamedBySize) {
    EXPECT_STREQ(FactoryImageNameForKind(1), "MEDIA16.DAT");
    EXPECT_STREQ(FactoryImageNameForKind(4), "MEDIA128.DAT");
    EXPECT_EQ(FactoryImageNameForKind(0), nullptr);
    EXPECT_STREQ(FactoryImageNameForBlocks(2048), "MEDIA32.DAT");
    EXPECT_EQ(FactoryImageNameForBlocks(100), nullptr);
}

// One page into and out of an image file, at its edges.
TEST(MediaImageFile, PagesAreStoredAndLoadedAtTheirPlace) {
    // Page 3 is stored into a file that does not exist yet. The file grows to 4 pages, and the 3
    // pages before it (1584 = 3 x 528 bytes) are filled with 0xFF.
    const test::ScratchDir dir(QV70_TEST_TMP);
    const std::string path = dir / "page.dat";
    CardPage page;
    page.fill(0x5A);
    ASSERT_EQ(StorePageInImage(path, 3, page), ImagePageResult::Done);
    const std::string bytes = test::ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 4u * 528);
    EXPECT_EQ(bytes.substr(0, 1584), std::string(1584, char(0xFF)));
    EXPECT_EQ(bytes.substr(1584), std::string(528, char(0x5A)));

    CardPage loaded{};
    EXPECT_EQ(LoadPageFromImage(path, 3, loaded), ImagePageResult::Done);
    EXPECT_EQ(loaded, page);
    // Page 4 lies past the end of a 4-page file. A missing file and a folder path both give
    // CannotAccess.
    EXPECT_EQ(LoadPageFromImage(path, 4, loaded), ImagePageResult::NoSuchPage);
    EXPECT_EQ(LoadPageFromImage(dir / "missing.dat", 0, loaded), ImagePageResult::CannotAccess);
    EXPECT_EQ(StorePageInImage(dir.Path(), 0, page), ImagePageResult::CannotAccess) << "a folder";

    // Storing page 1 into the longer file keeps its length and its other pages.
    CardPage other;
    other.fill(0x11);
    // Rewriting a middle page happens in place: the length stays at 4 pages and page 3 still holds
    // 0x5A.
    ASSERT_EQ(StorePageInImage(path, 1, other), ImagePageResult::Done);
    EXPECT_EQ(test::ReadFileBytes(path).size(), 4u * 528);
    EXPECT_EQ(LoadPageFromImage(path, 3, loaded), ImagePageResult::Done);
    EXPECT_EQ(loaded, page);
}

} // namespace
} // namespace qv70
