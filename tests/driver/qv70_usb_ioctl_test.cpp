// QV70_USB: every control code with good and bad buffer lengths, the unit's
// replies and their status mapping, short replies from the unit, and the
// generic USB codes on the unit's handle.
#include "qv70_usb_fixture.h"

#include "genusb_ioctl.h"
#include "qv70_usb.h"
#include "unit_protocol.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

namespace qv70::driver::test {
namespace {

// The driver's vendor requests are the firmware's.
TEST(Qv70UsbRequests, TheDriversVendorCodesAreTheUnits) {
    namespace unit = qv70::unitsim;
    // Each pair puts a request code from the driver's header next to the simulated firmware's code
    // for that request; a mismatch would have the driver send requests the unit serves as
    // something else.
    const std::pair<UCHAR, uint8_t> pairs[] = {
        {QV70_RQ_READ_RANGE, unit::kRqReadRange},
        {QV70_RQ_READ_PAGE, unit::kRqReadPage},
        {QV70_RQ_WRITE_PAGE_ALT, unit::kRqWritePageAlt},
        {QV70_RQ_ERASE_BLOCK, unit::kRqEraseBlock},
        {QV70_RQ_WRITE_PAGE, unit::kRqWritePage},
        {QV70_RQ_GET_MEDIA_ID, unit::kRqGetMediaId},
        {QV70_RQ_FORMAT, unit::kRqFormat},
        {QV70_RQ_SET_MODE, unit::kRqSetMode},
        {QV70_RQ_COMMAND, unit::kRqCommand},
        {QV70_RQ_GET_SLOT_ENTRY, unit::kRqGetSlotEntry},
        {QV70_RQ_OPEN_READ, unit::kRqOpenRead},
        {QV70_RQ_OPEN_WRITE, unit::kRqOpenWrite},
        {QV70_RQ_DELETE_FILE, unit::kRqDeleteFile},
        {QV70_RQ_GET_FREE_SPACE, unit::kRqGetFreeSpace},
        {QV70_RQ_SET_NAME, unit::kRqSetName},
        {QV70_RQ_GET_STATUS, unit::kRqGetStatus},
    };
    for (const auto& [driver, firmware] : pairs)
        EXPECT_EQ(driver, firmware);
    // The endpoint addresses must match too, or transfers would go to the wrong pipe.
    EXPECT_EQ(QV70_EP_BULK_IN, unit::kEpBulkIn);
    EXPECT_EQ(QV70_EP_BULK_OUT, unit::kEpBulkOut);
    EXPECT_EQ(QV70_EP_TXD, unit::kEpTxd);
}

// One control code with an input and an output length that the driver must refuse.
struct LengthCase {
    ULONG code;
    std::vector<uint8_t> input;
    ULONG output;
};

// Each code with one byte too few of input or output: refused before the unit is asked.
TEST_F(Qv70UsbDriver, ShortBuffersAreRefused) {
    // The unit must be plugged before its interface can be opened.
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = OpenControl();
    // Most rows are the smallest good length minus one byte on either side; the rows at the end
    // break rules other than size: an empty play name, a 256-byte name, a range running to 0xFFF0
    // + 0x10 = 0x10000, a range starting at 0x10000, a zero-length range, a generic vendor header
    // of five bytes (GenericCodesOnTheUnitsHandle sends six) and a 17-byte device descriptor
    // buffer.
    const LengthCase cases[] = {
        {IOCTL_QV70_COMMAND, {19}, 2},
        {IOCTL_QV70_COMMAND, Word(19), 1},
        {IOCTL_QV70_GET_SLOT_ENTRY, {0}, 34},
        {IOCTL_QV70_GET_SLOT_ENTRY, Word(0), 33},
        {IOCTL_QV70_DELETE_FILE, {'A'}, 2},
        {IOCTL_QV70_DELETE_FILE, {'A', 'B'}, 1},
        {IOCTL_QV70_GET_FILE_SIZE, {}, 3},
        {IOCTL_QV70_GET_FREE_SPACE, {}, 3},
        {IOCTL_QV70_GET_STATUS, {}, 1},
        {IOCTL_QV70_SET_MODE, {0}, 2},
        {IOCTL_QV70_SET_MODE, Word(0), 1},
        {IOCTL_QV70_READ_RANGE, {0, 0, 0}, 16},
        {IOCTL_QV70_READ_PAGE, {0, 0, 0}, 530},
        {IOCTL_QV70_READ_PAGE, Dword(0), 529},
        {IOCTL_QV70_WRITE_PAGE, std::vector<uint8_t>(531), 2},
        {IOCTL_QV70_WRITE_PAGE, std::vector<uint8_t>(532), 1},
        {IOCTL_QV70_WRITE_PAGE_ALT, std::vector<uint8_t>(531), 2},
        {IOCTL_QV70_ERASE_BLOCK, {0, 0, 0}, 2},
        {IOCTL_QV70_ERASE_BLOCK, Dword(0), 1},
        {IOCTL_QV70_GET_MEDIA_ID, {}, 5},
        {IOCTL_QV70_FORMAT, {}, 1},
        {IOCTL_QV70_SELECT_PLAY_FILE, {}, 0},                        // an empty name
        {IOCTL_QV70_DELETE_FILE, std::vector<uint8_t>(256, 'A'), 2}, // too long for the unit
        {IOCTL_QV70_READ_RANGE, Dword(0xFFF0), 0x10},                // start + length must stay below 0x10000
        {IOCTL_QV70_READ_RANGE, Dword(0x10000), 1},
        {IOCTL_QV70_READ_RANGE, Dword(0), 0},
        {IOCTL_GENUSB_VENDOR_IN, {0xFF, 0, 0, 0, 0}, 2},
        {IOCTL_GENUSB_VENDOR_OUT, {0xFE, 0, 0, 0, 0}, 0},
        {IOCTL_GENUSB_GET_DEVICE_DESCRIPTOR, {}, 17},
    };
    // Each row must give STATUS_INVALID_PARAMETER with nothing returned; the message shows the
    // code in hex and both sizes.
    for (const LengthCase& c : cases) {
        ControlResult r = Control(handle, c.code, c.input, c.output);
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER)
            << std::hex << c.code << " in " << c.input.size() << " out " << c.output << ": "
            << NtStatusName(r.status);
        EXPECT_EQ(r.returned, 0u);
    }
    NtIoClose(handle);
}

// The driver's length checks agree with the records the library sends and expects: a record of the
// library's size is never refused for its length, one byte less of a fixed record always is.
TEST_F(Qv70UsbDriver, TheDriverTakesTheLibrarysRecordsAndNothingShorter) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = OpenControl();
    const std::vector<uint8_t> name = {'A', '.', 'W', 'A', 'V'};
    // Walks the library's table of record sizes, so a change in either the library or the driver
    // shows up as a failure here.
    for (const Qv70ControlRecordSizes& row : kQv70ControlRecordSizes) {
        SCOPED_TRACE(::testing::Message() << std::hex << "code 0x" << row.code);
        // Variable-length inputs are given a file name and variable-length outputs a 16-byte
        // buffer, since there is no fixed size to cut by one.
        const bool variableIn = row.inputBytes == kQv70VariableBytes;
        const bool variableOut = row.outputBytes == kQv70VariableBytes;
        const std::vector<uint8_t> input = variableIn ? name : std::vector<uint8_t>(row.inputBytes);
        const ULONG output = variableOut ? 16 : row.outputBytes;
        // Only a length refusal is ruled out; a zeroed record may still fail at the unit for other
        // reasons.
        EXPECT_NE(Control(handle, row.code, input, output).status, STATUS_INVALID_PARAMETER);
        // The one-byte-short checks apply only to fixed lengths above zero.
        if (!variableIn && row.inputBytes > 0) {
            EXPECT_EQ(Control(handle, row.code, std::vector<uint8_t>(row.inputBytes - 1), output).status,
                      STATUS_INVALID_PARAMETER)
                << "input one byte short";
        }
        if (!variableOut && row.outputBytes > 0) {
            EXPECT_EQ(Control(handle, row.code, input, row.outputBytes - 1).status, STATUS_INVALID_PARAMETER)
                << "output one byte short";
        }
    }
    NtIoClose(handle);
}

TEST_F(Qv70UsbDriver, UnitCodesAnswerWithTheUnitsReplies) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = OpenControl();
    EXPECT_EQ(ControlWord(handle, IOCTL_QV70_COMMAND, Word(19)), 0x0100);  // unit number 0
    EXPECT_EQ(ControlWord(handle, IOCTL_QV70_COMMAND, Word(999)), 0xFFFF); // only the low byte goes: 0xE7
    // Stopping through SET_MODE must answer with the accepted word.
    EXPECT_EQ(ControlWord(handle, IOCTL_QV70_SET_MODE, Word(kQv70ModeStop)), kQv70SetModeAccepted);
    EXPECT_EQ(ControlWord(handle, IOCTL_QV70_GET_STATUS), 0);

    ControlResult space = Control(handle, IOCTL_QV70_GET_FREE_SPACE, {}, 4);
    EXPECT_EQ(space.status, STATUS_SUCCESS);
    EXPECT_EQ(space.returned, 4u);
    // << binds tighter than |, so this is the low word or-ed with the high word shifted up by 16.
    EXPECT_EQ(WordAt(space.output, 0) | WordAt(space.output, 2) << 16, 0xFDC000);

    ControlResult media = Control(handle, IOCTL_QV70_GET_MEDIA_ID, {}, 6);
    EXPECT_EQ(media.returned, 6u);
    // Only the first byte of the media ID is checked.
    EXPECT_EQ(media.output[0], 0x98);

    ControlResult range = Control(handle, IOCTL_QV70_READ_RANGE, Dword(0), 16);
    EXPECT_EQ(range.status, STATUS_SUCCESS);
    EXPECT_EQ(range.returned, 16u);
    // The first four bytes at offset 0 of the range must spell QV70.
    EXPECT_EQ(std::string(range.output.begin(), range.output.begin() + 4), "QV70");

    ControlResult empty = Control(handle, IOCTL_QV70_GET_SLOT_ENTRY, Word(0), 34);
    EXPECT_EQ(empty.status, STATUS_SUCCESS);
    // An empty slot gives only its two-byte status word, though 34 bytes were offered.
    EXPECT_EQ(empty.returned, 2u);
    EXPECT_EQ(WordAt(empty.output, 0), kQv70SlotStatusEmpty);
    // Slot 9 gives the bad-argument word, again in two bytes.
    ControlResult bad = Control(handle, IOCTL_QV70_GET_SLOT_ENTRY, Word(9), 34);
    EXPECT_EQ(bad.returned, 2u);
    EXPECT_EQ(WordAt(bad.output, 0), kQv70SlotStatusBadArgument);

    std::vector<uint8_t> play = {'N', 'O', 'N', 'E', '.', 'W', 'A', 'V'};
    // Selecting a file that does not exist still succeeds, while deleting it answers with the
    // not-found word.
    EXPECT_EQ(Control(handle, IOCTL_QV70_SELECT_PLAY_FILE, play, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(ControlWord(handle, IOCTL_QV70_DELETE_FILE, play), kQv70DeleteNotFound);
    EXPECT_EQ(ControlWord(handle, IOCTL_QV70_FORMAT), kQv70FormatStarted);
    NtIoClose(handle);
}

TEST_F(Qv70UsbDriver, ASlotWithAFileGivesItsEntry) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    // WriteFile opens and closes its own handle before the control handle is opened.
    ASSERT_EQ(WriteFile("ONE.WAV", Pattern(3000)), STATUS_SUCCESS);
    HANDLE handle = OpenControl();
    ControlResult entry = Control(handle, IOCTL_QV70_GET_SLOT_ENTRY, Word(0), 34);
    EXPECT_EQ(entry.status, STATUS_SUCCESS);
    EXPECT_EQ(entry.returned, 34u);
    EXPECT_EQ(WordAt(entry.output, 0), kQv70SlotEntryMarker);
    // After the marker word, offset 2 holds the 11-byte name padded with spaces and without the
    // dot.
    EXPECT_EQ(std::string(entry.output.begin() + 2, entry.output.begin() + 13), "ONE     WAV");
    std::vector<uint8_t> name = {'O', 'N', 'E', '.', 'W', 'A', 'V'};
    // Write protection is set on the simulated unit: the delete is refused first and succeeds once
    // protection is lifted; reversing the order would leave no file to refuse.
    unit->SetWriteProtect(true);
    EXPECT_EQ(ControlWord(handle, IOCTL_QV70_DELETE_FILE, name), kQv70DeleteWriteProtected);
    unit->SetWriteProtect(false);
    EXPECT_EQ(ControlWord(handle, IOCTL_QV70_DELETE_FILE, name), kQv70DeleteDone);
    NtIoClose(handle);
}

// The vendor request the tap cuts, how many bytes it lets through, the control code that sends it,
// and the status and returned count expected.
struct ShortReplyCase {
    uint8_t request;
    uint16_t sent;
    ULONG code;
    std::vector<uint8_t> input;
    ULONG output;
    NTSTATUS status;
    ULONG returned;
};

// Whatever the unit leaves out is never made up from what the buffer held before.
TEST_F(Qv70UsbDriver, ShortRepliesFromTheUnitAreFailures) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = OpenControl();
    // Every cut reply must fail with nothing returned, including 0 or 1 byte for a slot entry,
    // where a full two-byte reply from an empty slot would succeed.
    const ShortReplyCase cases[] = {
        {0xF1, 0, IOCTL_QV70_GET_SLOT_ENTRY, Word(2), 34, STATUS_UNSUCCESSFUL, 0},
        {0xF1, 1, IOCTL_QV70_GET_SLOT_ENTRY, Word(2), 34, STATUS_UNSUCCESSFUL, 0},
        {0xF0, 1, IOCTL_QV70_COMMAND, Word(19), 2, STATUS_UNSUCCESSFUL, 0},
        {0xFD, 3, IOCTL_QV70_GET_FREE_SPACE, {}, 4, STATUS_UNSUCCESSFUL, 0},
        {0xFF, 0, IOCTL_QV70_GET_STATUS, {}, 2, STATUS_UNSUCCESSFUL, 0},
        {0x85, 4, IOCTL_QV70_GET_MEDIA_ID, {}, 6, STATUS_UNSUCCESSFUL, 0},
        {0x86, 1, IOCTL_QV70_FORMAT, {}, 2, STATUS_UNSUCCESSFUL, 0},
        {0xF4, 0, IOCTL_QV70_DELETE_FILE, {'A', '.', 'W', 'A', 'V'}, 2, STATUS_UNSUCCESSFUL, 0},
    };
    for (const ShortReplyCase& c : cases) {
        // Replaces the whole map each time, so only one request is cut per case.
        tap->replyLength = {{c.request, c.sent}};
        ControlResult r = Control(handle, c.code, c.input, c.output);
        EXPECT_EQ(r.status, c.status) << std::hex << c.code << " with " << c.sent << " bytes";
        EXPECT_EQ(r.returned, c.returned) << std::hex << c.code;
    }
    tap->replyLength.clear();
    NtIoClose(handle);
}

TEST_F(Qv70UsbDriver, PagesAreWrittenErasedAndReadBack) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = OpenControl();
    // A block holds 32 pages, so block 1000 starts at page 32000.
    const uint32_t block = 1000, page = block * 32;
    // The unit takes the low 16 bits of the block argument only.
    EXPECT_EQ(ControlWord(handle, IOCTL_QV70_ERASE_BLOCK, Dword(0x10000 + block)), 0);
    // Both write codes program the next two pages of the erased block, with different pattern
    // seeds so a mix-up would show.
    const ULONG codes[] = {IOCTL_QV70_WRITE_PAGE, IOCTL_QV70_WRITE_PAGE_ALT};
    for (uint32_t i = 0; i < 2; ++i) {
        // 528 bytes: 512 of data and a 16-byte tail set to 0xFF; with the 4-byte page number the
        // input is 532 bytes, the least the write codes accept.
        auto data = Pattern(528, 40 + i);
        std::fill(data.begin() + 512, data.end(), 0xFF); // a redundant area that keeps the block good
        std::vector<uint8_t> input = Dword(page + i);
        input.insert(input.end(), data.begin(), data.end());
        EXPECT_EQ(ControlWord(handle, codes[i], input), 0);
        // The read gives 530 bytes: the 528 written and a status word at offset 528 that must be
        // zero.
        ControlResult read = Control(handle, IOCTL_QV70_READ_PAGE, Dword(page + i), 530);
        EXPECT_EQ(read.status, STATUS_SUCCESS);
        EXPECT_EQ(read.returned, 530u);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), read.output.begin()));
        EXPECT_EQ(WordAt(read.output, 528), 0);
    }
    // A programmed page is not programmed again: the unit says so before any data goes, and its word
    // comes back with the failure.
    std::vector<uint8_t> again = Dword(page);
    // A second write to the programmed page; outPackets is cleared just before it so only this
    // request's bulk OUT traffic is seen.
    again.resize(532, 0);
    tap->outPackets.clear();
    ControlResult refused = Control(handle, IOCTL_QV70_WRITE_PAGE, again, 2);
    EXPECT_EQ(refused.status, STATUS_UNSUCCESSFUL) << NtStatusName(refused.status);
    EXPECT_EQ(refused.returned, 2u);
    EXPECT_TRUE(tap->outPackets.empty());
    // Erasing the block again turns the page's first byte back to 0xFF.
    EXPECT_EQ(ControlWord(handle, IOCTL_QV70_ERASE_BLOCK, Dword(block)), 0);
    ControlResult erased = Control(handle, IOCTL_QV70_READ_PAGE, Dword(page), 530);
    EXPECT_EQ(erased.output[0], 0xFF);
    NtIoClose(handle);
}

struct PageWriteFaultCase {
    const char* what;
    ULONG code;
    std::map<uint8_t, ScriptedReply> replies;
    NTSTATUS status;
    ULONG returned;
    bool dataSent;
};

// The unit is asked first; the page goes only when it says it is ready, and the word after
// programming is passed through only when it came whole.
TEST_F(Qv70UsbDriver, PageWritesOnlySendDataToAReadyUnit) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = OpenControl();
    // An Ack carrying Word(0x0002), given in place of the unit's answer to the write request.
    const ScriptedReply notReady{UsbHandshake::Ack, Word(0x0002)};
    // A stalled request sends no data and returns nothing; a status reply of one byte fails with
    // nothing returned though the page already went; a whole status word succeeds and is passed
    // through whatever its value.
    const PageWriteFaultCase cases[] = {
        {"not ready", IOCTL_QV70_WRITE_PAGE, {{QV70_RQ_WRITE_PAGE, notReady}}, STATUS_UNSUCCESSFUL, 2, false},
        {"alt not ready",
         IOCTL_QV70_WRITE_PAGE_ALT,
         {{QV70_RQ_WRITE_PAGE_ALT, notReady}},
         STATUS_UNSUCCESSFUL,
         2,
         false},
        {"request stalls",
         IOCTL_QV70_WRITE_PAGE,
         {{QV70_RQ_WRITE_PAGE, {UsbHandshake::Stall, {}}}},
         STATUS_UNSUCCESSFUL,
         0,
         false},
        {"status half a word",
         IOCTL_QV70_WRITE_PAGE,
         {{QV70_RQ_GET_STATUS, {UsbHandshake::Ack, {0}}}},
         STATUS_UNSUCCESSFUL,
         0,
         true},
        {"status word failed",
         IOCTL_QV70_WRITE_PAGE,
         {{QV70_RQ_GET_STATUS, {UsbHandshake::Ack, Word(0x0005)}}},
         STATUS_SUCCESS,
         2,
         true},
    };
    uint32_t block = 1010; // a fresh erased block for each case: the unit itself is ready for it
    for (const PageWriteFaultCase& c : cases) {
        std::vector<uint8_t> input = Dword(32 * block++);
        input.resize(532, 0x5A);
        // Scripts are set only around the one control call and cleared right after it, so the next
        // case starts from the unit's own replies.
        tap->replies = c.replies;
        tap->outPackets.clear();
        ControlResult r = Control(handle, c.code, input, 2);
        tap->replies.clear();
        EXPECT_EQ(r.status, c.status) << c.what << ": " << NtStatusName(r.status);
        EXPECT_EQ(r.returned, c.returned) << c.what;
        // Whether data went is judged by whether any bulk OUT packet was recorded during the call.
        EXPECT_EQ(!tap->outPackets.empty(), c.dataSent) << c.what;
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(WordAt(r.output, 0), 0x0005) << c.what << ": the word is passed through";
        }
    }
    NtIoClose(handle);
}

struct WordReplyCase {
    const char* what;
    ULONG code;
    uint8_t request;
    ScriptedReply reply;
    NTSTATUS status;
    ULONG returned;
};

// Mode changes and block erases hand back what the unit sent, however short, and nothing when the
// request failed.
TEST_F(Qv70UsbDriver, ModeAndEraseRepliesComeBackAsSent) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = OpenControl();
    // A reply of one byte still succeeds and comes back as that one byte; only a stall turns into
    // a failure with nothing returned.
    const WordReplyCase cases[] = {
        {"mode refused",
         IOCTL_QV70_SET_MODE,
         QV70_RQ_SET_MODE,
         {UsbHandshake::Ack, Word(0x0104)},
         STATUS_SUCCESS,
         2},
        {"mode half a word",
         IOCTL_QV70_SET_MODE,
         QV70_RQ_SET_MODE,
         {UsbHandshake::Ack, {0x04}},
         STATUS_SUCCESS,
         1},
        {"mode stalls",
         IOCTL_QV70_SET_MODE,
         QV70_RQ_SET_MODE,
         {UsbHandshake::Stall, {}},
         STATUS_UNSUCCESSFUL,
         0},
        {"erase failed",
         IOCTL_QV70_ERASE_BLOCK,
         QV70_RQ_ERASE_BLOCK,
         {UsbHandshake::Ack, Word(0x0104)},
         STATUS_SUCCESS,
         2},
        {"erase half a word",
         IOCTL_QV70_ERASE_BLOCK,
         QV70_RQ_ERASE_BLOCK,
         {UsbHandshake::Ack, {0x04}},
         STATUS_SUCCESS,
         1},
        {"erase stalls",
         IOCTL_QV70_ERASE_BLOCK,
         QV70_RQ_ERASE_BLOCK,
         {UsbHandshake::Stall, {}},
         STATUS_UNSUCCESSFUL,
         0},
    };
    for (const WordReplyCase& c : cases) {
        tap->replies = {{c.request, c.reply}};
        // Dword(7) meets both codes' minimum input: two bytes for the mode, four for the block.
        ControlResult r = Control(handle, c.code, Dword(7), 2);
        tap->replies.clear();
        EXPECT_EQ(r.status, c.status) << c.what << ": " << NtStatusName(r.status);
        EXPECT_EQ(r.returned, c.returned) << c.what;
        // Only the bytes the driver reported as returned are compared with the scripted bytes.
        for (ULONG i = 0; i < r.returned; ++i)
            EXPECT_EQ(r.output[i], c.reply.bytes[i]) << c.what << " byte " << i;
    }
    NtIoClose(handle);
}

// The stalled pipe stays halted until the next open resets it; the page the unit had ready then is
// not what the next read gets.
TEST_F(Qv70UsbDriver, AFailedPageReadGivesNothingAndTheNextReadIsRight) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = OpenControl();
    // Page 28800 is the first page of block 900, erased and then written before the fault.
    const uint32_t page = 32 * 900;
    EXPECT_EQ(ControlWord(handle, IOCTL_QV70_ERASE_BLOCK, Dword(900)), 0);
    auto data = Pattern(528, 9);
    std::fill(data.begin() + 512, data.end(), 0xFF);
    std::vector<uint8_t> input = Dword(page);
    input.insert(input.end(), data.begin(), data.end());
    EXPECT_EQ(ControlWord(handle, IOCTL_QV70_WRITE_PAGE, input), 0);

    // The stall hits the next bulk IN transfer, which is the read of page + 1.
    Bus().InjectStall(QV70_EP_BULK_IN);
    ControlResult failed = Control(handle, IOCTL_QV70_READ_PAGE, Dword(page + 1), 530);
    EXPECT_EQ(failed.status, STATUS_UNSUCCESSFUL) << NtStatusName(failed.status);
    EXPECT_EQ(failed.returned, 0u);
    // Closing and opening again is what resets the halted pipe before the good read.
    NtIoClose(handle);
    handle = OpenControl();
    // The page just written must come back whole, not what the unit had ready for the failed read.
    ControlResult read = Control(handle, IOCTL_QV70_READ_PAGE, Dword(page), 530);
    EXPECT_EQ(read.status, STATUS_SUCCESS) << NtStatusName(read.status);
    EXPECT_EQ(read.returned, 530u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), read.output.begin()));
    NtIoClose(handle);
}

TEST_F(Qv70UsbDriver, GenericCodesOnTheUnitsHandle) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = OpenControl();
    ControlResult descriptor = Control(handle, IOCTL_GENUSB_GET_DEVICE_DESCRIPTOR, {}, 18);
    EXPECT_EQ(descriptor.status, STATUS_SUCCESS);
    EXPECT_EQ(descriptor.returned, 18u);
    // In the standard device descriptor the vendor id sits at offset 8; it must match the VID in
    // kUnitHardwareId.
    EXPECT_EQ(WordAt(descriptor.output, 8), 0x1209);
    // The unit's handle carries no pipe of its own.
    EXPECT_EQ(Control(handle, IOCTL_GENUSB_RESET_PIPE, {}, 0).status, STATUS_INVALID_HANDLE);
    EXPECT_EQ(Control(handle, IOCTL_GENUSB_ABORT_PIPE, {}, 0).status, STATUS_INVALID_HANDLE);
    // A port reset, unlike the pipe codes, works on the unit's handle.
    EXPECT_EQ(Control(handle, IOCTL_GENUSB_RESET_PORT, {}, 0).status, STATUS_SUCCESS);
    // Vendor requests by hand: command 19, then the status word.
    std::vector<uint8_t> header = {QV70_RQ_COMMAND, 0, 19, 0, 0, 0};
    ControlResult reply = Control(handle, IOCTL_GENUSB_VENDOR_IN, header, 2);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.returned, 2u);
    EXPECT_EQ(WordAt(reply.output, 0), 0x0100);
    // The name bytes after the six-byte header are the OUT data, which the tap records as the last
    // name.
    std::vector<uint8_t> name = {QV70_RQ_SET_NAME, 0, 0, 0, 0, 0, 'X', '.', 'W', 'A', 'V'};
    EXPECT_EQ(Control(handle, IOCTL_GENUSB_VENDOR_OUT, name, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(tap->names.back(), "X.WAV");
    // A code nobody knows.
    EXPECT_EQ(
        Control(handle, CTL_CODE(FILE_DEVICE_UNKNOWN, 0x7FF, METHOD_BUFFERED, FILE_ANY_ACCESS), {}, 0).status,
        STATUS_UNSUCCESSFUL);
    // Closed last, after the unknown code has been refused.
    NtIoClose(handle);
}

struct PortResetCase {
    const char* what;
    std::deque<ULONG> statuses;
    NTSTATUS status;
    int resets;
};

TEST_F(Qv70UsbDriver, APortIsResetOnlyWhenConnectedAndNotEnabled) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = OpenControl();
    // The port is up only when both the connected and the enabled bits are set.
    constexpr ULONG up = USBD_PORT_CONNECTED | USBD_PORT_ENABLED;
    // One status word is used per query: an enabled port needs no reset and a missing one fails at
    // once; a port that is only connected is reset, and the second word decides the result.
    const PortResetCase cases[] = {
        {"enabled", {up}, STATUS_SUCCESS, 0},
        {"not connected", {0}, STATUS_NO_SUCH_DEVICE, 0},
        {"enabled by the reset", {USBD_PORT_CONNECTED, up}, STATUS_SUCCESS, 1},
        {"not enabled after the reset", {USBD_PORT_CONNECTED, USBD_PORT_CONNECTED}, STATUS_NO_SUCH_DEVICE, 1},
        {"gone during the reset", {USBD_PORT_CONNECTED, 0}, STATUS_NO_SUCH_DEVICE, 1},
    };
    for (const PortResetCase& c : cases) {
        // PortResets keeps counting across cases, so each case checks only the difference from its
        // own start.
        const int before = Bus().PortResets();
        // Each case replaces whatever words an earlier case left unused.
        Bus().ScriptPortStatus(c.statuses);
        EXPECT_EQ(Control(handle, IOCTL_GENUSB_RESET_PORT, {}, 0).status, c.status) << c.what;
        EXPECT_EQ(Bus().PortResets() - before, c.resets) << c.what;
    }
    NtIoClose(handle);
}

TEST_F(Qv70UsbDriver, TheFileSizeComesFromTheOpen) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(WriteFile("SIZE.WAV", Pattern(12345)), STATUS_SUCCESS);
    HANDLE handle = nullptr;
    ASSERT_EQ(Open("SIZE.WAV", GENERIC_READ, &handle), STATUS_SUCCESS);
    // The tap's count of set-name requests serves as a marker: asking for the size must not send
    // one, so the size comes from what the open learned.
    const size_t controlsBefore = tap->names.size();
    ControlResult size = Control(handle, IOCTL_QV70_GET_FILE_SIZE, {}, 4);
    EXPECT_EQ(size.returned, 4u);
    uint32_t value = 0;
    std::memcpy(&value, size.output.data(), 4);
    // Must equal the 12345 bytes written.
    EXPECT_EQ(value, 12345u);
    EXPECT_EQ(tap->names.size(), controlsBefore);
    // A handle opened for reading cannot finish a write.
    EXPECT_EQ(Control(handle, IOCTL_QV70_END_WRITE, {}, 0).status, STATUS_ACCESS_DENIED);
    NtIoClose(handle);
}

} // namespace
} // namespace qv70::driver::test
