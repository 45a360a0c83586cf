// CQVUsb's command and status sequences against the recording device.
#include "cqvusb_fixture.h"

#include <vector>

namespace qv70::test {
namespace {

using Log = std::vector<std::string>;

class CQVUsbCommandTest : public CQVUsbTest {};

// Five scripted stopping words: the mode is sent, then the status is read five times with a 200 ms
// sleep between reads, four sleeps in all. After the fifth word the call ends without asking the
// user anything.
TEST_F(CQVUsbCommandTest, StopWaitsFourTimesForAStoppingUnitThenGivesUpSilently) {
    device.statuses = {0x0080, 0x0080, 0x0080, 0x0080, 0x0080};
    CQVUsb::SetUnitMode(0);
    EXPECT_EQ(ui.Time().Sleeps(), (std::vector<std::uint32_t>{200, 200, 200, 200}));
    EXPECT_TRUE(ui.Asked().empty());
    const Log log = device.TakeLog();
    EXPECT_EQ(log.front(), "Open(0)");
    EXPECT_EQ(log[1], "SetMode(0)");
    // Each status read leaves one GetStatus entry in the log, so five entries show that every
    // scripted word was used.
    EXPECT_EQ(std::count(log.begin(), log.end(), "GetStatus"), 5);
    EXPECT_EQ(log.back(), "Close");
}

// The second word is no longer the stopping one, so only the sleep before it is taken: a single
// sleep of 200 ms.
TEST_F(CQVUsbCommandTest, StopEndsTheWaitAsSoonAsTheUnitIsIdle) {
    device.statuses = {0x0080, 0x0400};
    CQVUsb::SetUnitMode(0);
    EXPECT_EQ(ui.Time().Sleeps(), (std::vector<std::uint32_t>{200}));
}

// Mode 1 is sent with no status reads or sleeps; the whole exchange is the open, SetMode(1) and
// the close.
TEST_F(CQVUsbCommandTest, PlayAndRecordSendOnlyTheMode) {
    CQVUsb::SetUnitMode(1);
    EXPECT_EQ(device.TakeLog(), (Log{"Open(0)", "SetMode(1)", "Close"}));
}

// One row of the identification table: the device's inputs, the panel model before the call, and
// what the call must leave behind.
struct IdentifyCase {
    // GetStatus takes these words from the front in order; several words script a unit that has
    // not stopped yet.
    std::deque<WORD> statuses;
    WORD unitReply;
    bool unitReplyFails;
    std::string modelBefore;
    std::string modelAfter;
    bool qv70A;
    // Expected value of context.unitIds[0]; -1 means the unit number stays unknown.
    int unitId;
    // The command expected second to last in the device log, just before the close.
    WORD routingCommand;
};

// Runs the fixture once for each IdentifyCase row.
class IdentifyUnitTest : public CQVUsbTest, public ::testing::WithParamInterface<IdentifyCase> {};

// A unit that refuses the selection of its operating status: the status
// word then read is another register (here 0, model code 0's word) and
// names no model.
TEST_F(CQVUsbTest, ARefusedStatusSelectionNamesNoModel) {
    device.statuses = {0x0000};
    // Command 17 fails, and the one scripted status word is 0.
    device.commandFails[17] = true;
    context.unitPanel.model = "QV-70R";
    CQVUsb::IdentifyUnit();
    // Had the word been read as model 0, the text would have become QV-70S, as the first table row
    // shows.
    EXPECT_EQ(context.unitPanel.model, "QV-70R");
}

TEST_P(IdentifyUnitTest, ModelFlagUnitNumberAndRouting) {
    const IdentifyCase& c = GetParam();
    device.statuses = c.statuses;
    device.commandReplies[19] = c.unitReply;
    device.commandFails[19] = c.unitReplyFails;
    context.unitPanel.model = c.modelBefore;
    CQVUsb::IdentifyUnit();
    EXPECT_EQ(context.unitPanel.model, c.modelAfter);
    EXPECT_EQ(context.unitIsQv70A, c.qv70A);
    EXPECT_EQ(context.unitIds[0], c.unitId);
    const Log log = device.TakeLog();
    // The routing command is taken from the entry before the last, so this check relies on the
    // close following it directly.
    EXPECT_EQ(log[log.size() - 2], "SendCommand(" + std::to_string(c.routingCommand) + ")");
}

// The first six rows map status words 0x0000 to 0x0500 to six model names. Only QV-70A sets the
// flag and routing command 1. Unit replies 0x0100 and 0x0301 give unit numbers 0 and 3, and reply
// 0 gives 255. An unknown code and 0xFFFF keep the earlier text. If the unit never stops, the kept
// QV-70A text still yields the flag; the unknown-code row with the same text does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentifyUnitTest,
    ::testing::Values(
        IdentifyCase{{0x0000}, 0x0100, false, "", "QV-70S", false, 0, 0},
        IdentifyCase{{0x0100}, 0, false, "", "M-70S", false, 255, 0},
        IdentifyCase{{0x0200}, 0x0301, false, "", "QV-70R", false, 3, 0},
        IdentifyCase{{0x0300}, 0x0100, false, "", "MC-70QV", false, 0, 0},
        IdentifyCase{{0x0400}, 0x0100, false, "", "QV-70A", true, 0, 1},
        IdentifyCase{{0x0500}, 0x0100, false, "", "QV-70BU", false, 0, 0},
        // An unknown code keeps the text, but such a unit is no QV-70A.
        IdentifyCase{{0x0900}, 0x0100, false, "QV-70A", "QV-70A", false, 0, 0},
        IdentifyCase{{0x0900}, 0x0100, false, "QV-70R", "QV-70R", false, 0, 0},
        // A unit still stopping is waited for instead of read as model 0.
        IdentifyCase{{0x0080, 0x0080, 0x0400}, 0x0100, false, "", "QV-70A", true, 0, 1},
        IdentifyCase{{0x0080, 0x0080, 0x0080, 0x0080, 0x0080}, 0x0100, false, "QV-70A", "QV-70A", true, 0, 1},
        IdentifyCase{{0xFFFF}, 0x0100, false, "MC-70QV", "MC-70QV", false, 0, 0},
        // No answer to command 19: the unit number stays unknown.
        IdentifyCase{{0x0400}, 0x0100, true, "", "QV-70A", true, -1, 1}));

// An absent unit fails at the open: nothing is logged after Open(0), not even a close. The model
// text is kept and the unit number stays -1.
TEST_F(CQVUsbCommandTest, IdentifyOfAnAbsentUnitChangesNothing) {
    device.present = false;
    context.unitPanel.model = "QV-70R";
    CQVUsb::IdentifyUnit();
    EXPECT_EQ(context.unitPanel.model, "QV-70R");
    EXPECT_EQ(context.unitIds[0], -1);
    EXPECT_EQ(device.TakeLog(), (Log{"Open(0)"}));
}

TEST_F(CQVUsbCommandTest, FreeSpaceTexts) {
    // 269,600 free bytes (88,200 × 3 + 5,000) show as 263 kilobytes (shifted right by 10, so 263.3
    // rounds down) and as 3 whole seconds.
    device.freeBytes = 88200 * 3 + 5000;
    CQVUsb::RefreshUnitFreeSpace();
    EXPECT_EQ(context.freeKilobytesText, std::to_string((88200 * 3 + 5000) >> 10));
    EXPECT_EQ(context.freeSecondsText, "3");
    // This all-ones count is read as no answer, so both texts say unknown.
    device.freeBytes = 0xFFFFFFFF;
    CQVUsb::RefreshUnitFreeSpace();
    EXPECT_EQ(context.freeKilobytesText, "unknown");
    EXPECT_EQ(context.freeSecondsText, "unknown");
    device.freeBytes = 100;
    // A failed query also gives unknown, and GetUnitFreeBytes then returns 0 instead of the 100
    // scripted.
    device.freeSpaceOk = false;
    CQVUsb::RefreshUnitFreeSpace();
    EXPECT_EQ(context.freeSecondsText, "unknown");
    EXPECT_EQ(CQVUsb::GetUnitFreeBytes(), 0u);
}

// ReadSlotEntry returns 1 both when it reads an entry and when the slot is empty, and it fills or
// resets that slot's panel row.
TEST_F(CQVUsbCommandTest, ReadSlotEntryRowsAndMessages) {
    device.slots[0] = RecordingDevice::UnitFile{"A.WAV", "x"};
    EXPECT_EQ(CQVUsb::ReadSlotEntry(0), 1);
    EXPECT_EQ(context.unitPanel.rows[0].fileName, "A.WAV");
    EXPECT_EQ(context.unitPanel.rows[0].size, "1");
    EXPECT_EQ(context.unitPanel.rows[0].time, "1");

    // Slot 1 holds no file on the device, so the stale row becomes a default SlotRow.
    context.unitPanel.rows[1].fileName = "OLD.WAV";
    EXPECT_EQ(CQVUsb::ReadSlotEntry(1), 1);
    EXPECT_EQ(context.unitPanel.rows[1], SlotRow{});

    context.unitPanel.rows[2].fileName = "KEEP.WAV";
    // Answer 160 still returns 1 but leaves the row untouched.
    device.slotAnswers[2] = 160;
    EXPECT_EQ(CQVUsb::ReadSlotEntry(2), 1);
    EXPECT_EQ(context.unitPanel.rows[2].fileName, "KEEP.WAV");

    // A busy answer returns 16 and a general failure returns 17. Each shows its own message, and
    // the row is kept both times.
    device.slotAnswers[2] = ERROR_BUSY;
    EXPECT_EQ(CQVUsb::ReadSlotEntry(2), 16);
    device.slotAnswers[2] = ERROR_GEN_FAILURE;
    EXPECT_EQ(CQVUsb::ReadSlotEntry(2), 17);
    EXPECT_EQ(ui.MessageTexts(),
              (std::vector<std::string>{"Cannot get information. \nStop Sonorelay's recording and playback.",
                                        "Cannot get information. Format Sonorelay."}));
    EXPECT_EQ(context.unitPanel.rows[2].fileName, "KEEP.WAV");

    device.present = false;
    // With no device the call returns 0.
    EXPECT_EQ(CQVUsb::ReadSlotEntry(0), 0);
}

// With the default identity the code is 0x75 and the flag 0x98. When the identity read fails, the
// return value and the flag are both forced to 0, whatever the flag held before (0xAA here).
TEST_F(CQVUsbCommandTest, MediaCodeFlagIsZeroWhenTheIdentityFails) {
    BYTE flag = 0xAA;
    EXPECT_EQ(CQVUsb::GetMediaCode(&flag), 0x75);
    EXPECT_EQ(flag, 0x98);
    device.mediaIdOk = false;
    flag = 0xAA;
    EXPECT_EQ(CQVUsb::GetMediaCode(&flag), 0);
    EXPECT_EQ(flag, 0);
}

// Only an identity that reads successfully with first byte 0x00 and code 0x75 counts as large.
// First byte 0x98, code 0x00 or a failed read each give false.
TEST_F(CQVUsbCommandTest, LargeAllocationUnitsByTheCardsIdentity) {
    struct Case {
        BYTE first, code;
        bool ok, large;
    } cases[] = {{0x98, 0x75, true, false},
                 {0x00, 0x75, true, true},
                 {0x00, 0x00, true, false},
                 {0x00, 0x75, false, false}};
    for (const Case& c : cases) {
        device.mediaId[0] = c.first;
        device.mediaId[1] = c.code;
        device.mediaIdOk = c.ok;
        EXPECT_EQ(CQVUsb::UnitCardIsLarge(), c.large) << int(c.first) << " " << int(c.code) << " " << c.ok;
    }
}

// PlaySlot selects the file by the name the panel shows in one open/close, then sets mode 1 in a
// second.
TEST_F(CQVUsbCommandTest, PlaySelectsTheShownFileThenPlays) {
    device.slots[0] = RecordingDevice::UnitFile{"A.WAV", "x"};
    context.unitPanel.rows[0].fileName = "A.WAV";
    EXPECT_TRUE(CQVUsb::PlaySlot(0));
    EXPECT_EQ(device.TakeLog(),
              (Log{"Open(0)", "SelectPlayFile(A.WAV)", "Close", "Open(0)", "SetMode(1)", "Close"}));
    // Row 1 names no file, so the call fails with a message before any device traffic.
    EXPECT_FALSE(CQVUsb::PlaySlot(1));
    EXPECT_EQ(ui.MessageTexts(), (std::vector<std::string>{"File does not exist."}));
    EXPECT_TRUE(device.TakeLog().empty());
}

// Without that file on the device the selection fails and no mode follows. An absent device fails
// both PlaySlot and SetUnitMode.
TEST_F(CQVUsbCommandTest, PlayReportsAUnitThatDidNotStart) {
    context.unitPanel.rows[0].fileName = "A.WAV";
    EXPECT_FALSE(CQVUsb::PlaySlot(0)) << "the unit holds no such file";
    EXPECT_EQ(device.TakeLog(), (Log{"Open(0)", "SelectPlayFile(A.WAV)", "Close"}));
    device.slots[0] = RecordingDevice::UnitFile{"A.WAV", "x"};
    device.present = false;
    EXPECT_FALSE(CQVUsb::PlaySlot(0));
    EXPECT_FALSE(CQVUsb::SetUnitMode(0));
}

// Recording always asks first. For an empty slot the slot is checked and then mode 2 is sent. For
// a busy slot the call stops after the check. After a No answer nothing at all is sent.
TEST_F(CQVUsbCommandTest, RecordAsksThenStartsOnlyForAnEmptyOrHeldSlot) {
    ui.ExpectMessage("Start recording. OK?", Answer::Yes);
    CQVUsb::RecordSlot(1);
    EXPECT_EQ(device.TakeLog(),
              (Log{"Open(0)", "GetSlotEntry(1)", "Close", "Open(0)", "SetMode(2)", "Close"}));
    device.slotAnswers[1] = ERROR_BUSY;
    ui.ExpectMessage("Start recording. OK?", Answer::Yes);
    CQVUsb::RecordSlot(1);
    EXPECT_EQ(device.TakeLog(), (Log{"Open(0)", "GetSlotEntry(1)", "Close"}));
    ui.ExpectMessage("Start recording. OK?", Answer::No);
    CQVUsb::RecordSlot(1);
    EXPECT_TRUE(device.TakeLog().empty());
}

// On a QV-70R each call sends one command in its own open/close: 0 for the plain test play, 22 and
// 21 for the A form with options 1 and 0, and 10 for the restart.
TEST_F(CQVUsbCommandTest, TestPlayCommandsFollowTheModelAndOption) {
    context.unitPanel.model = "QV-70R";
    CQVUsb::PlaySlotForTest(9);
    CQVUsb::PlaySlotForTestA(9, 1);
    CQVUsb::PlaySlotForTestA(9, 0);
    CQVUsb::RestartBroadcast();
    EXPECT_EQ(device.TakeLog(),
              (Log{"Open(0)", "SendCommand(0)", "Close", "Open(0)", "SendCommand(22)", "Close", "Open(0)",
                   "SendCommand(21)", "Close", "Open(0)", "SendCommand(10)", "Close"}));
}

// --- format ---

class FormatMediaTest : public CQVUsbTest {};

TEST_F(FormatMediaTest, ProgressThenSuccess) {
    // Word 0x0100 gives 0 % and a word 1,024 higher gives 50 %. The third word lies outside the
    // progress range and is skipped, and 0 ends the format with success.
    device.statuses = {0x0100, 0x0100 + 1024, 0x0123 + 0x0800 + 0x1000, 0};
    bool cancelled = true;
    EXPECT_TRUE(CQVUsb::FormatMedia(&cancelled));
    EXPECT_FALSE(cancelled);
    ASSERT_EQ(ui.Progresses().size(), 1u);
    const ProgressRecord& progress = *ui.Progresses()[0];
    EXPECT_EQ(progress.statusTexts, (std::vector<std::string>{"Formatting"}));
    // 0 %, 50 %, the out-of-range word leaves the bar, then the final reset.
    EXPECT_EQ(progress.positions, (std::vector<int>{0, 50, 0}));
    // After the format the window neither allows cancel nor stays open, and the device was closed
    // last.
    EXPECT_FALSE(progress.cancel.CancelAllowed());
    EXPECT_FALSE(progress.open);
    EXPECT_EQ(device.log.back(), "Close");
}

TEST_F(FormatMediaTest, StartRefusedShowsNoWindow) {
    // Each of the three refused starts returns false before any progress window opens.
    for (const DWORD answer : {DWORD(ERROR_BUSY), DWORD(ERROR_GEN_FAILURE), DWORD(ERROR_ACCESS_DENIED)}) {
        device.startFormatAnswer = answer;
        EXPECT_FALSE(CQVUsb::FormatMedia(nullptr));
    }
    EXPECT_TRUE(ui.Progresses().empty());
}

TEST_F(FormatMediaTest, FailureWordEndsTheFormatEvenOnAHugeCard) {
    // Bytes 4 and 5 of the identity hold the block count; here only byte 5 is set.
    device.mediaId[4] = 0x00;
    device.mediaId[5] = 0xFF; // 65280 blocks: 0xFFFF lies inside the progress range
    device.statuses = {0x0105, 0xFFFF, 0};
    EXPECT_FALSE(CQVUsb::FormatMedia(nullptr));
    // 0xFFFF ends the format as failed even though it is a valid progress word for this card, so
    // only two statuses are read and the final 0 is never reached.
    EXPECT_EQ(std::count(device.log.begin(), device.log.end(), "GetStatus"), 2);
}

// The cancel at the first check is counted as ignored; the format still completes and reports that
// it was not cancelled.
TEST_F(FormatMediaTest, CancelIsIgnoredWhileTheUnitFormats) {
    device.statuses = {0x0100, 0x0101, 0x0102, 0};
    ui.cancelAtCheck = 1;
    bool cancelled = true;
    EXPECT_TRUE(CQVUsb::FormatMedia(&cancelled));
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(ui.Progresses()[0]->ignoredCancels, 1);
}

TEST_F(FormatMediaTest, AStalledUnitEndsAsFailedInsteadOfLoopingForEver) {
    // A word that is neither progress, done nor failure keeps the loop polling. The total sleep
    // shows the loop gives up after at least ten minutes and before eleven.
    device.idleStatus = 0x0050; // neither done, failed nor progress, for ever
    EXPECT_FALSE(CQVUsb::FormatMedia(nullptr));
    EXPECT_GE(ui.Time().TotalSleptMs(), 10u * 60 * 1000);
    EXPECT_LT(ui.Time().TotalSleptMs(), 11u * 60 * 1000);
}

TEST_F(FormatMediaTest, ZeroBlocksNeverMoveTheBar) {
    // With a block count of 0, neither 0x0100 word sets a position; the only position recorded is
    // a single 0.
    device.mediaId[4] = device.mediaId[5] = 0;
    device.statuses = {0x0100, 0x0100, 0};
    EXPECT_TRUE(CQVUsb::FormatMedia(nullptr));
    EXPECT_EQ(ui.Progresses()[0]->positions, (std::vector<int>{0}));
}

} // namespace
} // namespace qv70::test
