// The media page editor's rules, played on its form model against a
// page-store card: what is sent to the card, what is shown, and what is
// refused before anything is erased.
#include "device_library.h"
#include "device_protocol.h"
#include "media_edit_texts.h"
#include "page_dump.h"
#include "page_store_device.h"
#include "scratch_dir.h"
#include "scripted_ui_port.h"
#include "smartmedia_edit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv70 {
namespace {

using test::PageStoreDevice;
using ::testing::Contains;
using ::testing::Not;

class SmartmediaEditTest : public ::testing::Test {
protected:
    // 32x8 gives 256 pages. The fake is shared as the unit the editor talks to until the
    // destructor releases it. Pages are filled with page & 0x7F, so a dump of page n starts with n
    // in hex.
    SmartmediaEditTest() : m_card(32, 8) {
        m_context.ui = &m_ui;
        m_memory.detailsShown = true;
        ShareDevice(&m_card);
        for (DWORD page = 0; page < m_card.TotalPages(); ++page)
            std::memset(m_card.Page(page), int(page & 0x7F), 528);
    }
    ~SmartmediaEditTest() override { ReleaseSharedDevice(); }

    // Each call replaces the previous editor, so it sees the current m_mediaKind and m_testMode.
    // The shared m_memory carries over between editors.
    CSmartmediaEdit& OpenEditor() {
        SmartmediaEditSetting setting;
        setting.unit = &m_context;
        setting.mediaKind = [this] { return m_mediaKind; };
        setting.testModeUnlocked = [this] { return m_testMode; };
        setting.programFolder = m_dir.Path();
        m_editor = std::make_unique<CSmartmediaEdit>(setting, m_memory);
        m_editor->Open();
        return *m_editor;
    }
    std::string Text(int id) const { return m_editor->Controls()[id].text; }
    // Kind 1, the fixture's default, names MEDIA16.DAT in the program folder.
    std::string DefaultImage() const { return m_dir / "MEDIA16.DAT"; }
    // An image of `pages` pages, page n filled with 0x80 | n.
    std::string MakeImage(std::size_t pages, const std::string& path) {
        std::string bytes;
        for (std::size_t page = 0; page < pages; ++page)
            bytes += std::string(528, char(0x80 | (page & 0x7F)));
        test::WriteFileBytes(path, bytes);
        return path;
    }
    // Typing alone does not read; the commit is what reads the page into the buffer and refreshes
    // the display.
    void GoToPage(int page) {
        m_editor->Type(kSmPage, std::to_string(page));
        m_editor->Commit(kSmPage);
    }

    test::ScratchDir m_dir{QV70_TEST_TMP};
    PageStoreDevice m_card;
    ScriptedUiPort m_ui;
    UnitContext m_context;
    SmartmediaEditMemory m_memory;
    int m_mediaKind = 1;
    bool m_testMode = true;
    std::unique_ptr<CSmartmediaEdit> m_editor;
};

// The id shows the first two media-id bytes, and the parameters show pages per block / blocks.
TEST_F(SmartmediaEditTest, ShowsTheCardAndItsFactoryImageWhenOpened) {
    OpenEditor();
    EXPECT_EQ(Text(kSmDevId), "98/73");
    EXPECT_EQ(Text(kSmParam), "32/8");
    EXPECT_EQ(Text(kSmFileName), DefaultImage());
    EXPECT_TRUE(m_ui.MessageTexts().empty());
}

// Command 0 answered 0 leaves the fields empty and raises kError, but Cancel still ends the
// editor.
TEST_F(SmartmediaEditTest, AUnitThatRefusesTheModelCommandShowsError) {
    m_card.commandReplies[0] = 0;
    OpenEditor();
    EXPECT_EQ(Text(kSmDevId), "");
    EXPECT_EQ(Text(kSmParam), "");
    EXPECT_EQ(Text(kSmFileName), "");
    EXPECT_THAT(m_ui.MessageTexts(), Contains(media_text::kError));
    EXPECT_TRUE(m_editor->Click(kSmCancel)) << "the window still closes";
    EXPECT_TRUE(m_editor->Ended());
}

// 255 pages is one short of the 256-page card. The refusal comes after the Yes answer and before
// any erase.
TEST_F(SmartmediaEditTest, WriteAllRefusesAnImageOnePageShortBeforeErasing) {
    MakeImage(255, DefaultImage());
    OpenEditor();
    m_ui.ExpectMessage(media_text::kWriteFilesOk, Answer::Yes);
    ASSERT_TRUE(m_editor->Click(kSmWriteAll));
    EXPECT_EQ(m_card.erases, 0);
    EXPECT_TRUE(m_card.writtenPages.empty());
    EXPECT_THAT(m_ui.MessageTexts(), Contains(media_text::kCannotAccessFiles));
}

// Page 70 refuses with 3. All 256 pages are still attempted, the result field shows "3", the
// progress bar returns to 0 and Start is usable again.
TEST_F(SmartmediaEditTest, WriteAllReportsAPageTheCardRefusedAfterWritingThemAll) {
    MakeImage(256, DefaultImage());
    m_card.writeStatus[70] = 3;
    OpenEditor();
    m_ui.ExpectMessage(media_text::kWriteFilesOk, Answer::Yes);
    ASSERT_TRUE(m_editor->Click(kSmWriteAll));
    EXPECT_EQ(m_card.writtenPages.size(), 256u);
    EXPECT_THAT(m_ui.MessageTexts(), Contains(media_text::kFailedToWrite));
    EXPECT_THAT(m_ui.MessageTexts(), Not(Contains(media_text::kWrittenCorrectly)));
    EXPECT_EQ(Text(kSmResult), "3");
    EXPECT_EQ(m_editor->Controls()[kSmProgress].value, 0);
    EXPECT_TRUE(m_editor->Controls()[kSmStart].enabled) << "controls come back after the loop";
}

// Answering No stops the run before any request reaches the card.
TEST_F(SmartmediaEditTest, NoWithWriteFilesSendsNothing) {
    MakeImage(256, DefaultImage());
    OpenEditor();
    m_ui.ExpectMessage(media_text::kWriteFilesOk, Answer::No);
    ASSERT_TRUE(m_editor->Click(kSmWriteAll));
    EXPECT_EQ(m_card.erases, 0);
    EXPECT_TRUE(m_card.writtenPages.empty());
}

// -1 stands for no image file at all; 191 pages is one short of the 6 x 32 system area. No answer
// to the erase question is scripted in this loop, and no block is erased.
TEST_F(SmartmediaEditTest, StartErasesNothingWithoutAWholeSystemArea) {
    for (const int pages : {-1, 6 * 32 - 1}) {
        std::filesystem::remove(DefaultImage());
        if (pages >= 0)
            MakeImage(std::size_t(pages), DefaultImage());
        OpenEditor();
        ASSERT_TRUE(m_editor->Click(kSmStart));
        EXPECT_EQ(m_card.erases, 0) << pages;
        EXPECT_THAT(m_ui.MessageTexts(), Contains(media_text::kCannotAccessFiles)) << pages;
    }
}

// All 8 blocks are erased, the 192 system-area pages are written and the reread command is last;
// the result shows 0.
TEST_F(SmartmediaEditTest, StartWritesTheSystemAreaAndSaysSo) {
    MakeImage(6 * 32, DefaultImage());
    OpenEditor();
    m_ui.ExpectMessage(media_text::kDeleteAllBlocks, Answer::Yes);
    ASSERT_TRUE(m_editor->Click(kSmStart));
    EXPECT_EQ(m_card.erases, 8);
    EXPECT_EQ(m_card.writtenPages.size(), 6u * 32);
    EXPECT_EQ(m_card.commands.back(), kCmdRereadCard);
    EXPECT_THAT(m_ui.MessageTexts(), Contains(media_text::kWrittenCorrectly));
    EXPECT_EQ(Text(kSmResult), "0");
}

// Under write protection the erase already answers 2. The result shows that 2, not the 3 that
// refused page writes would give.
TEST_F(SmartmediaEditTest, AStartWhoseWritesFailIsNotReportedAsDone) {
    MakeImage(6 * 32, DefaultImage());
    m_card.writeProtected = true;
    OpenEditor();
    m_ui.ExpectMessage(media_text::kDeleteAllBlocks, Answer::Yes);
    ASSERT_TRUE(m_editor->Click(kSmStart));
    EXPECT_THAT(m_ui.MessageTexts(), Contains(media_text::kFailedToWrite));
    EXPECT_THAT(m_ui.MessageTexts(), Not(Contains(media_text::kWrittenCorrectly)));
    EXPECT_EQ(Text(kSmResult), "2");
}

// A failed read leaves no page in the buffer: nothing stale is written to the
// card or into the image.
TEST_F(SmartmediaEditTest, AStaleBufferIsNeitherWrittenNorSaved) {
    const std::string image = MakeImage(256, DefaultImage());
    const std::string before = test::ReadFileBytes(image);
    OpenEditor();
    GoToPage(5);
    EXPECT_THAT(Text(kSmDump), ::testing::StartsWith("000 : 05 05"));
    m_card.present = false;
    GoToPage(6);
    EXPECT_EQ(Text(kSmDump), media_text::kCannotReadPage);
    m_card.present = true;
    ASSERT_TRUE(m_editor->Click(kSmWrite));
    ASSERT_TRUE(m_editor->Click(kSmSave));
    EXPECT_TRUE(m_card.writtenPages.empty());
    EXPECT_EQ(test::ReadFileBytes(image), before);
    EXPECT_EQ(m_ui.MessageTexts(),
              (std::vector<std::string>{media_text::kCannotReadPage, media_text::kCannotReadPage}));
}

// Page 33 is block 1, page 1, in 32-page blocks. Bytes 512-527 are its redundant area. The
// expected fields show byte 516, byte 517, bytes 518-519 and 523-524 as little-endian words, then
// bytes 525-527 and 520-522 each highest byte first.
TEST_F(SmartmediaEditTest, APageReadIsShownWithItsRedundantArea) {
    BYTE* page = m_card.Page(33);
    const BYTE redundant[16] = {0,    0,    0,    0,    0xFF, 0xFE, 0x10, 0x20,
                                0x01, 0x02, 0x03, 0x30, 0x40, 0x0A, 0x0B, 0x0C};
    std::memcpy(page + 512, redundant, 16);
    OpenEditor();
    GoToPage(33);
    EXPECT_EQ(Text(kSmBlock), "1");
    EXPECT_EQ(Text(kSmPageInBlock), "1");
    EXPECT_EQ(Text(kSmResult), "0");
    const std::string expected[] = {"FF", "FE", "2010", "4030", "0C0B0A", "030201"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Text(kSmDataStatus + i), expected[i]) << kRedundantFields[i].caption;
    // Offset 0x1F0 = 496 is still data, filled with 33 = 0x21.
    EXPECT_THAT(Text(kSmDump), ::testing::HasSubstr("1F0 : 21 21"));
}

// Page 256 and page -1 are both out of range and fall back to 0. A spin step of +1 moves toward
// lower pages and -1 toward higher ones, so 0 and 255 are the ends.
TEST_F(SmartmediaEditTest, ThePageFieldAndSpinStayOnTheCard) {
    OpenEditor();
    GoToPage(256);
    EXPECT_EQ(Text(kSmPage), "0") << "page p x b is beyond the card";
    GoToPage(-1);
    EXPECT_EQ(Text(kSmPage), "0");
    m_editor->Step(kSmSpin, +1);
    EXPECT_EQ(Text(kSmPage), "0") << "a positive step at page 0 stays there";
    m_editor->Step(kSmSpin, -1);
    EXPECT_EQ(Text(kSmPage), "1");
    GoToPage(255);
    m_editor->Step(kSmSpin, -1);
    EXPECT_EQ(Text(kSmPage), "255");
}

// Page 70 / 32 gives block 2, whose first page is 64. The result shows 0, then 2 under write
// protection. With the unit gone it is empty, and both failures show kFailedToWrite.
TEST_F(SmartmediaEditTest, TheEraseButtonErasesTheBlockShown) {
    OpenEditor();
    GoToPage(70);
    m_ui.ExpectMessage("Delete block No. 2.", Answer::Yes);
    ASSERT_TRUE(m_editor->Click(kSmBlockErase));
    EXPECT_EQ(Text(kSmResult), "0");
    EXPECT_EQ(m_card.Page(64)[0], 0xFF);

    m_card.writeProtected = true;
    m_ui.ExpectMessage("Delete block No. 2.", Answer::Yes);
    ASSERT_TRUE(m_editor->Click(kSmBlockErase));
    EXPECT_EQ(Text(kSmResult), "2");
    EXPECT_EQ(m_ui.MessageTexts().back(), media_text::kFailedToWrite);

    m_card.present = false;
    m_ui.ExpectMessage("Delete block No. 2.", Answer::Yes);
    ASSERT_TRUE(m_editor->Click(kSmBlockErase));
    EXPECT_EQ(Text(kSmResult), "") << "no unit: no code that reads as done";
    EXPECT_EQ(m_ui.MessageTexts().back(), media_text::kFailedToWrite);
}

// Saving page 3 asks before creating the file and makes a 4-page image. Loading page 4 finds no
// such page and clears the dump. Loading page 3 works with the unit gone, because it reads the
// file; an empty name is refused.
TEST_F(SmartmediaEditTest, SaveAndLoadOnePage) {
    OpenEditor();
    const std::string path = m_dir / "page.dat";
    m_editor->Type(kSmFileName, path);
    GoToPage(3);
    m_ui.ExpectMessage(media_text::kCreateFile, Answer::Yes);
    ASSERT_TRUE(m_editor->Click(kSmSave));
    EXPECT_EQ(test::ReadFileBytes(path).size(), 4u * 528);
    GoToPage(4);
    ASSERT_TRUE(m_editor->Click(kSmLoad));
    EXPECT_EQ(m_ui.MessageTexts().back(), media_text::kNoSuchPage);
    EXPECT_EQ(Text(kSmDump), media_text::kCannotReadPage);
    GoToPage(3);
    m_card.present = false;
    ASSERT_TRUE(m_editor->Click(kSmLoad));
    EXPECT_THAT(Text(kSmDump), ::testing::StartsWith("000 : 03 03"));

    m_editor->Type(kSmFileName, "");
    ASSERT_TRUE(m_editor->Click(kSmSave));
    EXPECT_EQ(m_ui.MessageTexts().back(), media_text::kDesignateFilename);
}

// The 300-page image is longer than the card. A busy page 40 must leave it untouched. Once reads
// succeed, the file becomes exactly the card's 256 pages.
TEST_F(SmartmediaEditTest, AllSaveKeepsTheOldImageWhenAPageFails) {
    const std::string image = MakeImage(300, DefaultImage());
    const std::string before = test::ReadFileBytes(image);
    m_card.readStatus[40] = 0x80;
    OpenEditor();
    ASSERT_TRUE(m_editor->Click(kSmAllSave));
    EXPECT_EQ(test::ReadFileBytes(image), before);
    EXPECT_EQ(m_ui.MessageTexts().back(), media_text::kFailedToSave);

    m_card.readStatus.clear();
    ASSERT_TRUE(m_editor->Click(kSmAllSave));
    EXPECT_EQ(test::ReadFileBytes(image), std::string(m_card.pages.begin(), m_card.pages.end()));
    EXPECT_EQ(m_ui.MessageTexts().back(), media_text::kFileSaved);
}

// Without test mode, Details and Write All are hidden while Start stays visible. Each Details
// click then flips the detail controls and the button caption.
TEST_F(SmartmediaEditTest, DetailsAreOnlyForTheUnlockedTestMode) {
    m_testMode = false;
    OpenEditor();
    EXPECT_FALSE(m_editor->Controls()[kSmDetails].visible);
    EXPECT_FALSE(m_editor->Controls()[kSmWriteAll].visible);
    EXPECT_TRUE(m_editor->Controls()[kSmStart].visible);

    m_testMode = true;
    OpenEditor(); // shown again: the unlock is seen
    ASSERT_TRUE(m_editor->Click(kSmDetails));
    EXPECT_TRUE(m_editor->Controls()[kSmWriteAll].visible);
    EXPECT_EQ(Text(kSmDetails), "Hide details");
    ASSERT_TRUE(m_editor->Click(kSmDetails));
    EXPECT_FALSE(m_editor->Controls()[kSmDump].visible);
    EXPECT_EQ(Text(kSmDetails), "Display details");
}

// The reply packs 3 in its high byte and 1 in its low byte. Because the unit answers with a number
// other than the stored 7, Start is refused before any erase.
TEST_F(SmartmediaEditTest, WritesAreRefusedWhenAnotherUnitTookTheIndex) {
    MakeImage(6 * 32, DefaultImage());
    m_context.unitIds[0] = 7;
    m_card.commandReplies[kCmdUnitNumber] = WORD((3 << 8) + 1); // unit number 3
    OpenEditor();
    m_ui.ExpectMessage(media_text::kDeleteAllBlocks, Answer::Yes);
    ASSERT_TRUE(m_editor->Click(kSmStart));
    EXPECT_EQ(m_card.erases, 0);
    EXPECT_EQ(m_ui.MessageTexts().back(), media_text::kFailedToWrite);
}

} // namespace
} // namespace qv70
