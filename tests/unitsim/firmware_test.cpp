// The unit's firmware through its USB op table: descriptors, vendor requests,
// commands, status words, files on the bulk pipes, raw pages.
#include "unit_fixture.h"

#include "byte_order.h"
#include "nand_card.h"

#include <cstring>

namespace qv70::unitsim::test {
namespace {

using Firmware = UnitFixture;

TEST_F(Firmware, DescriptorsDescribeOneInterfaceWithThreeEndpoints) {
    MakeUnit();
    // Standard GET_DESCRIPTOR for the device descriptor (type 1 in the high byte of wValue), 18
    // bytes long.
    const auto dev = m_host->Control(0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0100, 0, 18);
    ASSERT_EQ(dev.data.size(), 18u);
    USB_DEVICE_DESCRIPTOR d;
    std::memcpy(&d, dev.data.data(), 18);
    EXPECT_EQ(d.idVendor, kUnitVendorId);
    EXPECT_EQ(d.idProduct, kUnitProductId);
    EXPECT_EQ(d.bNumConfigurations, 1);
    EXPECT_EQ(d.bMaxPacketSize0, 64);

    // First with the host's 521-byte buffer: the whole block fits.
    const auto cfg = m_host->Control(0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0200, 0, 521);
    // 39 bytes is 9 for the configuration, 9 for the interface and 3 × 7 for the endpoints;
    // wTotalLength at offset 2 has to agree.
    ASSERT_EQ(cfg.data.size(), 39u);
    EXPECT_EQ(GetLe16(&cfg.data[2]), 39);
    EXPECT_EQ(cfg.data[4], 1); // bNumInterfaces
    struct Ep {
        uint8_t address, type;
    };
    const Ep expected[] = {{0x81, 2}, {0x02, 2}, {0x84, 3}};
    for (int i = 0; i < 3; ++i) {
        // Endpoint descriptors follow the first 18 bytes, 7 bytes each: address at offset 2, type
        // at 3 (2 bulk, 3 interrupt), max packet size at 4.
        const uint8_t* ep = &cfg.data[18 + i * 7];
        EXPECT_EQ(ep[2], expected[i].address);
        EXPECT_EQ(ep[3], expected[i].type);
        EXPECT_EQ(GetLe16(ep + 4), 64);
    }
    // A short buffer gets the head only; the host then asks again.
    EXPECT_EQ(m_host->Control(0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0200, 0, 9).data.size(), 9u);
    const auto product = m_host->Control(0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0301, 0x0409, 255);
    // A 2-byte header plus 6 UTF-16 characters; byte 2 is the low byte of the first character.
    ASSERT_EQ(product.data.size(), 2u + 2 * 6);
    EXPECT_EQ(product.data[2], 'Q');
    // Descriptor type 7 is not served.
    EXPECT_EQ(m_host->Control(0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0700, 0, 8).handshake, UsbHandshake::Stall);
}

TEST_F(Firmware, UnknownOrMisdirectedRequestsStall) {
    MakeUnit();
    EXPECT_EQ(m_host->VendorIn(0x42).handshake, UsbHandshake::Stall);
    // kRqSetName is a host-to-device request, so asking for it with the IN direction stalls; the
    // next line checks the reverse for kRqGetStatus.
    EXPECT_EQ(m_host->VendorIn(kRqSetName, 0, 0, 4).handshake, UsbHandshake::Stall); // OUT request sent IN
    EXPECT_EQ(m_host->Control(0x40, kRqGetStatus, 0, 0, 0).handshake, UsbHandshake::Stall);
    EXPECT_EQ(m_host->Control(0xA1, 0x01, 0, 0, 2).handshake, UsbHandshake::Stall); // class request
    // Only configuration 1 exists, so a value of 2 stalls.
    EXPECT_EQ(m_host->Control(0x00, USB_REQUEST_SET_CONFIGURATION, 2, 0, 0).handshake, UsbHandshake::Stall);
}

TEST_F(Firmware, EndpointsAreDeadUntilConfigured) {
    MakeUnit();
    // Configuration 0 unconfigures the device, after which both bulk pipes stall.
    m_host->Control(0x00, USB_REQUEST_SET_CONFIGURATION, 0, 0, 0);
    uint8_t buf[64];
    uint32_t n = 0;
    EXPECT_EQ(m_host->In(buf, 64, &n), UsbHandshake::Stall);
    EXPECT_EQ(m_host->Out(buf, 64, &n), UsbHandshake::Stall);
}

TEST_F(Firmware, CommandReplies) {
    MakeUnit(16, 4);
    struct Case {
        uint16_t command, reply;
    };
    const Case cases[] = {
        {0, 1},  {1, 1},  {10, 0}, {16, 0}, {17, 0},     {18, 0},      {19, 0x0400},     {20, 512},
        {21, 0}, {22, 0}, {23, 0}, {32, 0}, {33, 0},     {36, 0},      {37, 0},          {39, 0},
        {41, 0}, {43, 0}, {48, 0}, {49, 0}, {2, 0xFFFF}, {99, 0xFFFF}, {0xFFFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        // Commands 2, 99 and 0xFFFF stand for ones the unit does not know and reply 0xFFFF; every
        // reply is checked to be two bytes, never short.
        const auto r = m_host->VendorIn(kRqCommand, c.command);
        EXPECT_EQ(r.data.size(), 2u) << c.command; // always the full reply
        EXPECT_EQ(r.Word(), c.reply) << c.command;
    }
}

TEST_F(Firmware, UnitNumberReplyDecodesAsTheHostDoes) {
    for (uint8_t id : {0, 1, 16, 255}) {
        UnitConfig config;
        config.unitNumber = id;
        auto unit = SimUnit::Create(config);
        UnitHost host(*unit);
        host.Start();
        const uint16_t w = host.Command(kCmdUnitNumber);
        // The host subtracts one in 16 bits and takes the high byte: for id 16 any word from
        // 0x1001 to 0x1100 passes, and for id 255 a reply of 0 wraps to 0xFFFF and passes too.
        EXPECT_EQ(uint16_t(w - 1) >> 8, id);
    }
}

TEST_F(Firmware, StatusWordFollowsTheLastSelection) {
    MakeUnit(16, 2); // QV-70R
    m_host->Command(kCmdLeaveTest);
    m_host->Command(kCmdSelectOperating);
    // After kCmdSelectOperating the high byte is the model code and the low byte the operating
    // bits, 0xFF when idle.
    EXPECT_EQ(m_host->Status(), 0x02FF);
    m_unit->SetOperatingBits(0xEF); // key switch 1 pressed (bit 4 low)
    EXPECT_EQ(m_host->Status(), 0x02EF);
    m_host->Command(kCmdSelectInputs);
    // Selecting inputs switches the word to the 16 input bits, and later changes to them show at
    // once.
    EXPECT_EQ(m_host->Status(), 0xF9D7);
    m_unit->SetInputBits(0x1234);
    EXPECT_EQ(m_host->Status(), 0x1234);
}

TEST_F(Firmware, IdleOperatingWordIsNeverTheStoppingWord) {
    for (const UnitModel& model : kUnitModels) {
        UnitConfig config;
        config.modelCode = model.code;
        auto unit = SimUnit::Create(config);
        UnitHost host(*unit);
        host.Start();
        host.Command(kCmdSelectOperating);
        const uint16_t w = host.Status();
        EXPECT_EQ(w >> 8, model.code);
        // A host must not take an idle unit for one that is closing a recording.
        EXPECT_NE(w, status::kStopping) << model.name;
    }
}

TEST_F(Firmware, TestOutputsFollowCommands) {
    MakeUnit(16, 3);
    m_host->Command(kCmdLedsOff);
    m_host->Command(kCmdLed3);
    m_host->Command(kCmdBusyOn);
    // kCmdLedsOff clears every LED, so only bit 2 from kCmdLed3 remains.
    EXPECT_EQ(m_unit->Panel().leds, 0x04);
    EXPECT_TRUE(m_unit->Panel().busyOutput);
    m_host->Command(kCmdLedsOff);
    m_host->Command(kCmdBusyOff);
    m_host->Command(kCmdFrontLedOn);
    EXPECT_EQ(m_unit->Panel().leds, 0);
    EXPECT_FALSE(m_unit->Panel().busyOutput);
    EXPECT_TRUE(m_unit->Panel().frontLed);
    m_host->Command(kCmdRouteMessage);
    EXPECT_TRUE(m_unit->Panel().routeMessage);
    m_host->Command(kCmdLeaveTest);
    // Leaving test mode also turns the front LED off.
    EXPECT_FALSE(m_unit->Panel().frontLed);
}

TEST_F(Firmware, MediaIdDescribesTheCard) {
    struct Case {
        uint32_t mb;
        uint8_t code;
        uint16_t blocks;
    };
    for (const Case& c : {Case{16, 's', 1024}, Case{32, 'u', 2048}}) {
        MakeUnit(c.mb);
        const auto r = m_host->VendorIn(kRqGetMediaId, 0, 0, 6);
        ASSERT_EQ(r.data.size(), 6u);
        EXPECT_NE(r.data[0], 0);
        EXPECT_EQ(r.data[1], c.code);
        // Bytes 2–3 carry 32, the pages per block used throughout, and bytes 4–5 the block count:
        // 1024 for 16 MB and 2048 for 32 MB.
        EXPECT_EQ(GetLe16(&r.data[2]), 32);
        EXPECT_EQ(GetLe16(&r.data[4]), c.blocks);
        m_unit.reset();
        // The card file is removed so the next case starts without it.
        std::filesystem::remove(CardPath());
    }
}

TEST_F(Firmware, FreshCardHasEmptySlotsAndTheExpectedFreeSpace) {
    MakeUnit(16);
    for (uint16_t slot = 0; slot < 5; ++slot) {
        const auto r = m_host->Slot(slot);
        ASSERT_EQ(r.data.size(), 2u);
        EXPECT_EQ(r.Word(), status::kSlotEmpty);
    }
    // Slots run 0 through 4; anything past them reports kSlotNone.
    EXPECT_EQ(m_host->Slot(5).Word(), status::kSlotNone);
    EXPECT_EQ(m_host->Slot(0xFFFF).Word(), status::kSlotNone);
    EXPECT_EQ(m_host->FreeSpace(), 0xFDC000u); // 1015 clusters of 16 KiB
}

// Sizes around the packet and cluster boundaries, written as the driver
// writes them: whole packets, then one short (or zero-length) packet.
class FileRoundTrip : public UnitFixture, public ::testing::WithParamInterface<size_t> {};

TEST_P(FileRoundTrip, ReadsBackByteIdentical) {
    MakeUnit();
    const size_t size = GetParam();
    const auto data = RandomBytes(size, uint32_t(size));
    ASSERT_EQ(m_host->WriteFile("TONE.WAV", data), 0);
    const auto entry = m_host->Slot(0);
    ASSERT_EQ(entry.data.size(), 32u);
    EXPECT_EQ(std::string(entry.data.begin(), entry.data.begin() + 11), "TONE    WAV");
    // The slot reply is the 32-byte directory entry: 11 padded name bytes first, and the
    // little-endian file size at offset 28.
    EXPECT_EQ(GetLe32(&entry.data[28]), size);
    // Reading back with a lower-case name finds the upper-case entry.
    EXPECT_EQ(m_host->ReadFile("tone.wav"), data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FileRoundTrip,
                         ::testing::Values(0, 1, 63, 64, 65, 100, 16383, 16384, 16385, 3 * 16384 + 64,
                                           200000));

TEST_F(Firmware, ReadOfAMultipleOfThePacketSizeEndsWithoutAZeroLengthPacket) {
    MakeUnit();
    ASSERT_EQ(m_host->WriteFile("A.WAV", RandomBytes(128, 1)), 0);
    const auto [verdict, size] = m_host->OpenRead("A.WAV");
    ASSERT_EQ(verdict, 0);
    ASSERT_EQ(size, 128u);
    // 128 bytes is two full packets; with exactly the file asked for, the transfer ends without a
    // zero-length packet and a further IN is NAKed.
    EXPECT_EQ(m_host->ReadIn(128).size(), 128u);
    uint8_t buf[64];
    uint32_t n = 1;
    EXPECT_EQ(m_host->In(buf, 64, &n), UsbHandshake::Nak); // nothing more, not even a ZLP
}

TEST_F(Firmware, ReadAskingForMoreThanTheFileEndsWithAShortPacket) {
    MakeUnit();
    ASSERT_EQ(m_host->WriteFile("A.WAV", RandomBytes(100, 1)), 0);
    m_host->OpenRead("A.WAV");
    // 100 bytes arrive as 64 and a 36-byte short packet, which ends the transfer early.
    EXPECT_EQ(m_host->ReadIn(16384).size(), 100u);
}

TEST_F(Firmware, SlotPlacementFollowsTheLastSlotQuery) {
    MakeUnit();
    EXPECT_EQ(m_host->Slot(2).Word(), 0);
    // The write goes to slot 2, the slot queried last; the query is used up by that write.
    ASSERT_EQ(m_host->WriteFile("BGM.WAV", {1, 2, 3}), 0);
    EXPECT_EQ(m_host->Slot(2).data.size(), 32u);
    // No query before: the lowest free audio slot.
    ASSERT_EQ(m_host->WriteFile("MSG.WAV", {1}), 0);
    EXPECT_EQ(m_host->Slot(0).data.size(), 32u);
    // The information file goes to slot 4 even after a query of slot 1.
    EXPECT_EQ(m_host->Slot(1).Word(), 0);
    // The information file always goes to slot 4, whatever slot was queried.
    ASSERT_EQ(m_host->WriteFile("QV70.CSV", {'a'}), 0);
    EXPECT_EQ(m_host->Slot(4).data.size(), 32u);
    EXPECT_EQ(m_host->Slot(1).Word(), 0);
}

TEST_F(Firmware, OpenVerdicts) {
    MakeUnit();
    ASSERT_EQ(m_host->WriteFile("A.WAV", {1}), 0);
    // A name that differs only in case counts as existing.
    EXPECT_EQ(m_host->OpenWrite("a.wav"), status::kOpenExists);
    EXPECT_EQ(m_host->OpenRead("B.WAV").first, status::kOpenExists); // read: no such file
    for (const char* name : {"B.WAV", "C.WAV", "D.WAV"})
        ASSERT_EQ(m_host->WriteFile(name, {1}), 0);
    // The four audio files fill slots 0–3 and slot 4 holds only the information file, so a fifth
    // audio file has no slot.
    EXPECT_EQ(m_host->OpenWrite("E.WAV"), status::kOpenNoSlot);
    // Without a name the unit refuses to open anything.
    m_host->VendorOut(kRqSetName, {});
    EXPECT_EQ(m_host->VendorIn(kRqOpenWrite).Word(), status::kOpenNoMedia);
    const auto r = m_host->VendorIn(kRqOpenRead, 0, 0, 6);
    // The reply is six bytes even when refused, with a size of 0 at offset 2.
    EXPECT_EQ(r.data.size(), 6u); // always the full reply, size 0
    EXPECT_EQ(GetLe32(&r.data[2]), 0u);
}

TEST_F(Firmware, NamesThatAreNotShortNamesAreRefused) {
    MakeUnit();
    for (const char* bad :
         {"LONGNAME1.WAV", "A.WAVE", "A B.WAV", "\\A.WAV", "A.B.C", ".WAV", "A.", "A*.WAV", "A:B"})
        EXPECT_EQ(m_host->SetName(bad), 0xFFFF) << bad;
    EXPECT_EQ(m_host->SetName("12345678.WAV"), 0);
    EXPECT_EQ(m_host->SetName("\x82\xa0.WAV"), 0); // a double-byte name
}

TEST_F(Firmware, DeleteFreesTheSlotAndItsSpace) {
    MakeUnit();
    const uint32_t before = m_host->FreeSpace();
    ASSERT_EQ(m_host->WriteFile("A.WAV", RandomBytes(40000, 2)), 0);
    // 40000 bytes need 3 clusters of 16384 bytes (49152), since two (32768) are too few.
    EXPECT_EQ(m_host->FreeSpace(), before - 3 * 16384);
    EXPECT_EQ(m_host->Delete("A.WAV"), 0);
    EXPECT_EQ(m_host->Slot(0).Word(), status::kSlotEmpty);
    EXPECT_EQ(m_host->FreeSpace(), before);
    EXPECT_EQ(m_host->Delete("A.WAV"), status::kDeleteNotFound);
}

TEST_F(Firmware, AFileOfExactlyTheFreeSpaceFitsAndOneMoreByteDoesNot) {
    MakeUnit();
    m_unit->LimitFreeSpace(3 * 16384);
    ASSERT_EQ(m_host->FreeSpace(), 3u * 16384);
    // LimitFreeSpace leaves three clusters, so 49152 bytes fill the card to 0 and 49153 do not
    // fit.
    EXPECT_EQ(m_host->WriteFile("FIT.WAV", RandomBytes(3 * 16384, 3)), 0);
    EXPECT_EQ(m_host->FreeSpace(), 0u);
    EXPECT_EQ(m_host->Delete("FIT.WAV"), 0);

    // Card full: the packet that does not fit stalls, the status says "full"
    // and nothing of the file stays on the card.
    ASSERT_EQ(m_host->OpenWrite("BIG.WAV"), 0);
    EXPECT_EQ(m_host->WriteBody(RandomBytes(3 * 16384 + 1, 3)),
              (UnitHost::WriteOutcome{true, status::kWriteFull}));
    // The failed write leaves no entry and gives back every cluster it took.
    EXPECT_EQ(m_host->Slot(0).Word(), status::kSlotEmpty);
    EXPECT_EQ(m_host->FreeSpace(), 3u * 16384);
    // The halted pipe refuses the finishing packet until the next open resets it.
    uint32_t n = 0;
    // The halted bulk OUT pipe stalls even a zero-length packet until ResetPipes clears it.
    EXPECT_EQ(m_host->Out(nullptr, 0, &n), UsbHandshake::Stall);
    m_host->ResetPipes();
    EXPECT_EQ(m_host->WriteFile("SMALL.WAV", {1, 2}), 0);
}

TEST_F(Firmware, InformationFileIsLimitedToWhatTheManagerReads) {
    MakeUnit();
    EXPECT_EQ(m_host->WriteFile("QV70.CSV", RandomBytes(16384, 4)), 0);
    EXPECT_EQ(m_host->Delete("QV70.CSV"), 0);
    // 16384 bytes fit and one byte more is refused with kWriteFull, leaving slot 4 empty.
    EXPECT_EQ(m_host->WriteFile("QV70.CSV", RandomBytes(16385, 4)), 0xF000 | status::kWriteFull);
    EXPECT_EQ(m_host->Slot(4).Word(), status::kSlotEmpty);
}

TEST_F(Firmware, PipeResetAbandonsAnUnfinishedWrite) {
    MakeUnit();
    ASSERT_EQ(m_host->OpenWrite("A.WAV"), 0);
    const auto data = RandomBytes(16384 * 2, 5);
    uint32_t n = 0;
    // Two clusters are sent with no short packet to finish the file, so it stays open.
    ASSERT_EQ(m_host->Out(data.data(), uint32_t(data.size()), &n), UsbHandshake::Ack);
    m_host->ResetPipes(); // the next handle's open
    EXPECT_EQ(m_host->Slot(0).Word(), status::kSlotEmpty);
    // The free space is back at the fresh card's value: the abandoned clusters were returned.
    EXPECT_EQ(m_host->FreeSpace(), 0xFDC000u);
}

TEST_F(Firmware, WriteProtectedCardRefusesEveryChange) {
    MakeUnit(16, 4, true);
    // MakeUnit's third argument write-protects the card; each kind of change is refused with its
    // own status word.
    EXPECT_EQ(m_host->OpenWrite("A.WAV"), status::kOpenProtected);
    EXPECT_EQ(m_host->VendorIn(kRqFormat).Word(), status::kFormatProtected);
    EXPECT_EQ(m_host->VendorIn(kRqEraseBlock, 10).Word(), status::kRawProtected);
    EXPECT_EQ(m_host->VendorIn(kRqWritePage, 0x400).Word(), status::kRawProtected);
    EXPECT_EQ(m_host->Slot(0).Word(), status::kSlotEmpty);
    EXPECT_EQ(m_host->VendorIn(kRqSetMode, kModeRecord).Word(), status::kModeProtected);
    m_unit->SetWriteProtect(false);
    ASSERT_EQ(m_host->WriteFile("A.WAV", {1}), 0);
    m_unit->SetWriteProtect(true);
    EXPECT_EQ(m_host->Delete("A.WAV"), status::kDeleteProtected);
    // Reading still works on a protected card.
    EXPECT_EQ(m_host->ReadFile("A.WAV"), std::vector<uint8_t>{1});
}

TEST_F(Firmware, FormatReportsProgressThenDone) {
    MakeUnit(16);
    ASSERT_EQ(m_host->WriteFile("A.WAV", RandomBytes(1000, 6)), 0);
    const auto start = m_host->VendorIn(kRqFormat);
    ASSERT_EQ(start.data.size(), 2u);
    ASSERT_EQ(start.Word(), status::kFormatStarted);
    std::vector<uint16_t> words;
    for (uint16_t w = m_host->Status(); w != 0 && words.size() < 20; w = m_host->Status())
        words.push_back(w);
    ASSERT_FALSE(words.empty());
    for (uint16_t w : words) {
        EXPECT_GE(w, 0x0100);
        // Progress words must lie in [0x0100, 0x04FF): 0x0100 + 1024 + 0xFF − 0x100 = 1279; the
        // loop stops at 20 words so a stuck format cannot hang the test.
        EXPECT_LT(w, 0x0100 + 1024 + 0xFF - 0x100); // inside the host's accepted range
    }
    EXPECT_EQ(m_host->Status(), 0); // stays done
    EXPECT_EQ(m_host->Slot(0).Word(), status::kSlotEmpty);
    EXPECT_EQ(m_host->FreeSpace(), 0xFDC000u);
}

TEST_F(Firmware, PlayRecordAndStop) {
    MakeUnit();
    // 88200 bytes make one second here, so this is two seconds.
    ASSERT_EQ(m_host->WriteFile("A.WAV", RandomBytes(88200 * 2, 7)), 0); // two seconds
    EXPECT_EQ(m_host->SetName("A.WAV"), 0);
    EXPECT_EQ(m_host->VendorIn(kRqSetMode, kModePlay).Word(), 0);
    EXPECT_EQ(m_unit->Panel().activity, UnitActivity::Playing);
    EXPECT_EQ(m_host->Slot(0).Word(), status::kSlotBusy);
    EXPECT_EQ(m_host->OpenWrite("B.WAV"), status::kOpenBusy);
    EXPECT_EQ(m_host->Delete("A.WAV"), status::kDeleteBusy);
    EXPECT_EQ(m_host->VendorIn(kRqFormat).Word(), status::kFormatRefusedBusy);
    // m_now is the unit's clock in milliseconds; after two seconds playback has ended and slot 0
    // is free again.
    m_now += 2000; // the file has played out
    EXPECT_EQ(m_host->Slot(0).data.size(), 32u);

    EXPECT_EQ(m_host->Slot(2).Word(), 0);
    EXPECT_EQ(m_host->VendorIn(kRqSetMode, kModeRecord).Word(), 0);
    m_now += 1500;
    EXPECT_EQ(m_host->VendorIn(kRqSetMode, kModeStop).Word(), 0);
    m_host->Command(kCmdLeaveTest);
    m_host->Command(kCmdSelectOperating);
    // The first status read after stopping shows the recording being closed and the next one shows
    // it closed.
    EXPECT_EQ(m_host->Status(), status::kStopping); // the recording is being closed
    EXPECT_NE(m_host->Status(), status::kStopping);
    const auto rec = m_host->Slot(2);
    ASSERT_EQ(rec.data.size(), 32u);
    EXPECT_EQ(std::string(rec.data.begin(), rec.data.begin() + 11), "REC3    WAV");
    // A 44-byte header plus 1.5 s at 88200 bytes a second: 44 + 132300 = 132344 bytes; the
    // recording into slot 2 is named REC3.
    EXPECT_EQ(GetLe32(&rec.data[28]), 44u + 88200 * 3 / 2);
    const auto wave = m_host->ReadFile("REC3.WAV");
    ASSERT_GE(wave.size(), 44u);
    EXPECT_EQ(std::string(wave.begin(), wave.begin() + 4), "RIFF");

    // Nothing to play, or a mode the unit does not have.
    m_host->VendorOut(kRqSetName, {});
    EXPECT_NE(m_host->VendorIn(kRqSetMode, kModePlay).Word(), 0);
    // Mode 3 is one the unit does not have.
    EXPECT_NE(m_host->VendorIn(kRqSetMode, 3).Word(), 0);
}

TEST_F(Firmware, RawPagesFollowNandRules) {
    MakeUnit(16);
    // 1023 × 32 + 5 = 32741; the page number is split into its low 16 bits and its high bits, sent
    // as the request's two words.
    const uint32_t page = 1023 * 32 + 5; // last block: a spare, erased
    auto r = m_host->VendorIn(kRqReadPage, page & 0xFFFF, page >> 16);
    EXPECT_EQ(r.Word(), 0);
    auto bytes = m_host->ReadIn(528);
    ASSERT_EQ(bytes.size(), 528u);
    EXPECT_EQ(bytes, std::vector<uint8_t>(528, 0xFF));

    // Program: status 0, then 528 bytes (8 whole packets and a short one).
    const auto data = RandomBytes(528, 8);
    ASSERT_EQ(m_host->VendorIn(kRqWritePage, page & 0xFFFF, page >> 16).Word(), 0);
    uint32_t n = 0;
    // 528 bytes go out as 8 packets of 64 and one of 16, and the status after them reports the
    // program's result.
    ASSERT_EQ(m_host->Out(data.data(), 528, &n), UsbHandshake::Ack);
    EXPECT_EQ(m_host->Status(), 0);
    m_host->VendorIn(kRqReadPage, page & 0xFFFF, page >> 16);
    EXPECT_EQ(m_host->ReadIn(528), data);

    // A programmed page takes no second program until its block is erased.
    EXPECT_EQ(m_host->VendorIn(kRqWritePage, page & 0xFFFF, page >> 16).Word(), status::kRawFailed);
    // Both write requests refuse a page that already holds data.
    EXPECT_EQ(m_host->VendorIn(kRqWritePageAlt, page & 0xFFFF, page >> 16).Word(), status::kRawFailed);
    EXPECT_EQ(m_host->VendorIn(kRqEraseBlock, 1023).Word(), 0);
    m_host->VendorIn(kRqReadPage, page & 0xFFFF, page >> 16);
    EXPECT_EQ(m_host->ReadIn(528), std::vector<uint8_t>(528, 0xFF));

    // Beyond the card: an error word, and still 528 erased bytes to read.
    const uint32_t beyond = 1024 * 32;
    r = m_host->VendorIn(kRqReadPage, beyond & 0xFFFF, beyond >> 16);
    EXPECT_EQ(r.Word(), status::kRawBadAddress);
    // An address past the card still leaves 528 erased bytes to read, so the host's read stays in
    // step.
    EXPECT_EQ(m_host->ReadIn(528), std::vector<uint8_t>(528, 0xFF));
    EXPECT_EQ(m_host->VendorIn(kRqWritePage, beyond & 0xFFFF, beyond >> 16).Word(), status::kRawBadAddress);
    EXPECT_EQ(m_host->VendorIn(kRqEraseBlock, 1024).Word(), status::kRawBadAddress);
}

TEST_F(Firmware, RawWritesAreSeenByTheFileSystemAfterwards) {
    MakeUnit(16);
    ASSERT_EQ(m_host->WriteFile("A.WAV", {9}), 0);
    // Erase the whole card through raw requests, then put the system area back.
    std::vector<std::vector<uint8_t>> system;
    // The first 6 blocks, 192 pages, are saved before the whole card is erased.
    for (uint32_t p = 0; p < 6 * 32; ++p) {
        m_host->VendorIn(kRqReadPage, uint16_t(p));
        system.push_back(m_host->ReadIn(528));
    }
    for (uint16_t b = 0; b < 1024; ++b)
        ASSERT_EQ(m_host->VendorIn(kRqEraseBlock, b).Word(), 0);
    EXPECT_EQ(m_host->Slot(0).Word(), status::kSlotNoMedia);
    for (uint32_t p = 0; p < 6 * 32; ++p) {
        // Pages still erased are skipped, since erased is what they already are.
        if (system[p] == std::vector<uint8_t>(528, 0xFF))
            continue;
        ASSERT_EQ(m_host->VendorIn(kRqWritePage, uint16_t(p)).Word(), 0);
        uint32_t n = 0;
        m_host->Out(system[p].data(), 528, &n);
        ASSERT_EQ(m_host->Status(), 0);
    }
    // kCmdReloadCard makes the unit read the card again after the raw writes.
    EXPECT_EQ(m_host->Command(kCmdReloadCard), 0);
    // The directory came back; the file's cluster did not (it was erased).
    EXPECT_EQ(m_host->Slot(0).data.size(), 32u);
}

TEST_F(Firmware, ReadRangeSendsExactlyTheAskedBytes) {
    MakeUnit(16, 4);
    EXPECT_EQ(m_host->VendorOut(kRqReadRange, {}, 0, 8).handshake, UsbHandshake::Ack);
    const auto id = m_host->ReadIn(8);
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(std::string(id.begin(), id.begin() + 4), "QV70");
    // Byte 4 matches the 4 given to MakeUnit.
    EXPECT_EQ(id[4], 4);
    // The range may end at 0x10000 but not pass it: 0xFFF0 + 0x10 is sent, while 0xFFF0 + 0x11 and
    // a length of 0 stall.
    EXPECT_EQ(m_host->VendorOut(kRqReadRange, {}, 0xFFF0, 0x10).handshake, UsbHandshake::Ack);
    EXPECT_EQ(m_host->ReadIn(64).size(), 16u);
    EXPECT_EQ(m_host->VendorOut(kRqReadRange, {}, 0xFFF0, 0x11).handshake, UsbHandshake::Stall);
    EXPECT_EQ(m_host->VendorOut(kRqReadRange, {}, 0, 0).handshake, UsbHandshake::Stall);
}

TEST_F(Firmware, NoCard) {
    UnitConfig config; // no card key
    auto unit = SimUnit::Create(config);
    UnitHost host(*unit);
    host.Start();
    EXPECT_EQ(host.VendorIn(kRqGetMediaId, 0, 0, 6).handshake, UsbHandshake::Stall);
    // With no card, free space reads 0xFFFFFFFF and the file requests report no media, while a raw
    // page read still delivers its 528 bytes.
    EXPECT_EQ(host.FreeSpace(), 0xFFFFFFFFu);
    EXPECT_EQ(host.Slot(0).Word(), status::kSlotNoMedia);
    EXPECT_EQ(host.OpenWrite("A.WAV"), status::kOpenNoMedia);
    EXPECT_EQ(host.VendorIn(kRqFormat).Word(), status::kFormatNoMedia);
    host.VendorIn(kRqReadPage, 0);
    EXPECT_EQ(host.ReadIn(528).size(), 528u);
    host.Command(kCmdSelectInputs);
    EXPECT_TRUE(host.Status() & 0x0010); // QV-70A media detect shows no card
}

TEST_F(Firmware, CardRemovedAndInsertedAgain) {
    MakeUnit();
    ASSERT_EQ(m_host->WriteFile("A.WAV", {1, 2, 3}), 0);
    m_unit->RemoveCard();
    EXPECT_EQ(m_host->Slot(0).Word(), status::kSlotNoMedia);
    std::string error;
    // The card file kept the data, so the unit reads the file back after the card goes in again.
    ASSERT_TRUE(m_unit->InsertCard(CardPath(), &error)) << error;
    EXPECT_EQ(m_host->ReadFile("A.WAV"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(Firmware, ACardInUseElsewhereMakesTheUnitBusyNotBroken) {
    MakeUnit();
    ASSERT_EQ(m_host->WriteFile("A.WAV", {1}), 0);
    std::string error;
    auto other = NandCard::Open(CardPath(), false, &error);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->TryLock());
    // While another holder has the card's lock, every file request reports busy instead of
    // failing.
    EXPECT_EQ(m_host->Slot(0).Word(), status::kSlotBusy);
    EXPECT_EQ(m_host->OpenRead("A.WAV").first, status::kOpenBusy);
    EXPECT_EQ(m_host->OpenWrite("B.WAV"), status::kOpenBusy);
    EXPECT_EQ(m_host->Delete("A.WAV"), status::kDeleteBusy);
    EXPECT_EQ(m_host->FreeSpace(), 0xFFFFFFFFu);
    EXPECT_EQ(m_host->VendorIn(kRqFormat).Word(), status::kFormatRefusedBusy);
    other->Unlock();
    // Once the lock is released the unit works on the card again.
    EXPECT_EQ(m_host->Slot(0).data.size(), 32u);
}

TEST_F(Firmware, TheCardIsLockedOnlyWhileAStreamRuns) {
    MakeUnit();
    std::string error;
    auto other = NandCard::Open(CardPath(), false, &error);
    ASSERT_EQ(m_host->OpenWrite("A.WAV"), 0);
    // The unit holds the lock from OpenWrite until the file's last packet, and releases it once
    // the file is done.
    EXPECT_FALSE(other->TryLock()); // mid-file
    EXPECT_EQ(m_host->WriteBody({1, 2}).status, 0);
    EXPECT_TRUE(other->TryLock()); // the file is done
    other->Unlock();
}

TEST_F(Firmware, ChangesByAnotherUnitOnTheSameCardAreSeen) {
    MakeUnit();
    UnitConfig config;
    config.cardPath = CardPath();
    config.sizeMb = 16;
    // A second unit opens the same card file, and each unit must see the other's writes and
    // deletes.
    auto second = SimUnit::Create(config);
    UnitHost host2(*second);
    host2.Start();
    ASSERT_EQ(m_host->WriteFile("A.WAV", {1}), 0);
    EXPECT_EQ(host2.ReadFile("A.WAV"), std::vector<uint8_t>{1});
    EXPECT_EQ(host2.Delete("A.WAV"), 0);
    EXPECT_EQ(m_host->Slot(0).Word(), status::kSlotEmpty);
}

} // namespace
} // namespace qv70::unitsim::test
