// Bench-test controls: keys and inputs operated from the setup line, failing
// vendor requests, corrupted, stalled, short and zero-length file reads, dead
// outputs, a card with little room, a power cut mid-transfer. (The bus words
// unplug-after and nak are the port's, tested with the bus.)
#include "unit_fixture.h"

#include "sim_config.h"

#include <algorithm>

namespace qv70::unitsim::test {
namespace {

UnitConfig LineConfig(const std::string& line) {
    const auto units = ParseSimConfig(line + "\n", "bench.conf");
    EXPECT_EQ(units.size(), 1u);
    return units.at(0);
}

TEST(BenchConfig, WordsParseAndRoundTrip) {
    const UnitConfig u = LineConfig("unit model=QV-70R keys=0x10 inputs=0X0038 fail-request=0xF0 "
                                    "corrupt-read=16384 stall-read=0x100 dead-outputs=1");
    EXPECT_EQ(u.bench.keysOperated, 0x10);
    EXPECT_EQ(u.bench.inputsOperated, 0x38);
    EXPECT_EQ(u.bench.failRequest, 0xF0);
    EXPECT_FALSE(u.bench.failValue);
    EXPECT_EQ(u.bench.corruptReadAt, 16384u);
    EXPECT_EQ(u.bench.stallReadAfter, 256u);
    EXPECT_TRUE(u.bench.deadOutputs);
    const UnitConfig back = LineConfig(FormatSimConfigLine(u));
    EXPECT_EQ(back.bench.keysOperated, 0x10);
    EXPECT_EQ(back.bench.inputsOperated, 0x38);
    EXPECT_EQ(back.bench.failRequest, 0xF0);
    EXPECT_EQ(back.bench.corruptReadAt, 16384u);
    EXPECT_EQ(back.bench.stallReadAfter, 256u);
    EXPECT_TRUE(back.bench.deadOutputs);
    EXPECT_EQ(FormatSimConfigLine(UnitConfig{}).find("keys"), std::string::npos); // nothing staged
}

TEST(BenchConfig, TransferFaultWordsParseAndRoundTrip) {
    const UnitConfig u = LineConfig("unit short-read=1000 zero-read=0x400 card-free=65536 unplug-after=0 "
                                    "power-cut-after=70000 nak=1000000 nak-at=512");
    const auto expect = [](const BenchControls& b) {
        EXPECT_EQ(b.shortReadAt, 1000u);
        EXPECT_EQ(b.zeroReadAt, 1024u);
        EXPECT_EQ(b.cardFree, 65536u);
        EXPECT_EQ(b.unplugAfter, 0u); // the first byte pulls the cable
        EXPECT_EQ(b.powerCutAfter, 70000u);
        EXPECT_EQ(b.nakCount, 1000000u);
        EXPECT_EQ(b.nakAt, 512u);
    };
    expect(u.bench);
    expect(LineConfig(FormatSimConfigLine(u)).bench);
    const std::string none = FormatSimConfigLine(UnitConfig{});
    for (const char* word : {"short-read", "zero-read", "card-free", "unplug-after", "power-cut", "nak"})
        EXPECT_EQ(none.find(word), std::string::npos) << word;
}

class BenchUnit : public UnitFixture {
protected:
    SimUnit& MakeStagedUnit(const std::string& words, uint8_t model = 2) {
        UnitConfig config = LineConfig("unit " + words);
        config.modelCode = model;
        config.cardPath = CardPath();
        config.sizeMb = 16;
        m_unit = SimUnit::Create(config);
        m_unit->SetClock([this] { return m_now; });
        m_host = std::make_unique<UnitHost>(*m_unit);
        m_host->Start();
        return *m_unit;
    }
};

TEST_F(BenchUnit, StagedKeysAndInputsReadOppositeTheirRest) {
    MakeStagedUnit("keys=0x10 inputs=0x0101"); // QV-70R: key 1; stop and an interval bit
    m_host->Command(kCmdSelectOperating);
    EXPECT_EQ(m_host->Status(), 0x02EF);
    m_host->Command(kCmdSelectInputs);
    EXPECT_EQ(m_host->Status(), 0xF9D7 ^ 0x0101);
}

TEST_F(BenchUnit, AFailingRequestStallsAsStagedThenRecovers) {
    SimUnit& unit = MakeStagedUnit("fail-request=0xFF");
    EXPECT_EQ(m_host->VendorIn(kRqGetStatus).handshake, UsbHandshake::Stall);
    EXPECT_EQ(m_host->Command(kCmdUnitNumber), 0x0100); // other requests still answer

    unit.FailVendorRequest(kRqCommand, kCmdSelectOperating, 1); // one command word, once
    EXPECT_EQ(m_host->VendorIn(kRqCommand, kCmdSelectOperating).handshake, UsbHandshake::Stall);
    EXPECT_EQ(m_host->VendorIn(kRqCommand, kCmdSelectInputs).handshake, UsbHandshake::Ack);
    EXPECT_EQ(m_host->VendorIn(kRqCommand, kCmdSelectOperating).handshake, UsbHandshake::Ack);
    EXPECT_EQ(m_host->VendorIn(kRqGetStatus).handshake, UsbHandshake::Ack); // earlier fault replaced
}

TEST_F(BenchUnit, CorruptReadInvertsOneByteOfEveryFileReachingIt) {
    SimUnit& unit = MakeStagedUnit("corrupt-read=16384");
    const auto data = RandomBytes(3 * 16384, 5);
    ASSERT_EQ(m_host->WriteFile("A.WAV", data), 0);
    ASSERT_EQ(m_host->WriteFile("B.WAV", RandomBytes(100, 6)), 0);
    for (int pass = 0; pass < 2; ++pass) {
        auto read = m_host->ReadFile("A.WAV");
        ASSERT_EQ(read.size(), data.size());
        EXPECT_EQ(read[16384], uint8_t(~data[16384]));
        read[16384] = data[16384];
        EXPECT_EQ(read, data) << "only that byte differs";
    }
    EXPECT_EQ(m_host->ReadFile("B.WAV"), RandomBytes(100, 6)); // shorter: intact
    unit.CorruptFileRead(data.size() - 1);                     // the last byte
    EXPECT_EQ(m_host->ReadFile("A.WAV").back(), uint8_t(~data.back()));
    unit.CorruptFileRead(std::nullopt);
    EXPECT_EQ(m_host->ReadFile("A.WAV"), data); // the card itself was never touched
}

TEST_F(BenchUnit, StalledReadHaltsThePipeUntilTheNextReset) {
    MakeStagedUnit("stall-read=16384");
    const auto data = RandomBytes(40000, 7);
    ASSERT_EQ(m_host->WriteFile("A.WAV", data), 0);
    ASSERT_EQ(m_host->OpenRead("A.WAV").first, 0);
    EXPECT_EQ(m_host->ReadIn(16384).size(), 16384u);
    uint8_t buf[16384];
    uint32_t got = 0;
    EXPECT_EQ(m_host->In(buf, 16384, &got), UsbHandshake::Stall);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(m_host->In(buf, 64, &got), UsbHandshake::Stall); // halted
    m_host->ResetPipes();
    ASSERT_EQ(m_host->OpenRead("A.WAV").first, 0);
    EXPECT_EQ(m_host->ReadIn(16384).size(), 16384u); // stalls again at the same place
    EXPECT_EQ(m_host->In(buf, 64, &got), UsbHandshake::Stall);
}

TEST_F(BenchUnit, ShortAndZeroLengthPacketsEndTheHostsTransferMidFile) {
    struct Case {
        const char* words;
        uint32_t firstTransfer; // what the host's first 16384-byte transfer gets
        bool fileGoesOn;        // the unit sends the rest of the file after it
    };
    const Case cases[] = {
        {"short-read=1000", 1000, false}, // a short packet of 40 bytes
        {"short-read=1024", 1024, false}, // on a packet boundary: zero-length
        {"short-read=0", 0, false},
        {"zero-read=1000", 1024, true}, // a stray zero-length packet at the next boundary
        {"zero-read=1024", 1024, true},
        {"short-read=40000", 16384, true}, // past the end: the file is whole
    };
    const auto data = RandomBytes(40000, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        MakeStagedUnit(c.words);
        ASSERT_EQ(m_host->WriteFile("A.WAV", data), 0);
        ASSERT_EQ(m_host->OpenRead("A.WAV").first, 0);
        const auto first = m_host->ReadIn(16384);
        ASSERT_EQ(first.size(), c.firstTransfer);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), data.begin()));
        uint8_t next[64];
        uint32_t got = 0;
        const UsbHandshake after = m_host->In(next, sizeof next, &got);
        EXPECT_EQ(after, c.fileGoesOn ? UsbHandshake::Ack : UsbHandshake::Nak);
        if (c.fileGoesOn) {
            EXPECT_TRUE(std::equal(next, next + got, data.begin() + first.size()));
        }
        // A host that reads on past a short transfer gets the whole file only when the unit goes on.
        EXPECT_EQ(m_host->ReadFile("A.WAV").size() == data.size(), c.fileGoesOn);
        EXPECT_EQ(m_host->Delete("A.WAV"), 0);
    }
}

TEST_F(BenchUnit, CardFreeLeavesThatMuchRoomAndAFileBeyondItIsRefused) {
    MakeStagedUnit("card-free=50000"); // three whole clusters
    EXPECT_EQ(m_host->FreeSpace(), 3u * 16384);
    EXPECT_EQ(m_host->WriteFile("A.WAV", RandomBytes(2 * 16384, 1)), 0);
    EXPECT_EQ(m_host->FreeSpace(), 16384u);
    EXPECT_EQ(m_host->WriteFile("B.WAV", RandomBytes(16385, 2)), 0xF000 | status::kWriteFull);
    EXPECT_FALSE(m_host->Slot(1).data.size() == kSlotEntryBytes) << "nothing of it stays";
    m_host->ResetPipes();                                            // as the next open does
    EXPECT_EQ(m_host->WriteFile("B.WAV", RandomBytes(16384, 2)), 0); // exactly the room fits
}

TEST_F(BenchUnit, APowerCutKeepsOnlyWhatWasProgrammedAndTheUnitComesBackOnReset) {
    SimUnit& unit = MakeStagedUnit("power-cut-after=30000");
    ASSERT_EQ(m_host->WriteFile("OLD.WAV", RandomBytes(20000, 3)), 0); // 20000 bytes go by
    ASSERT_EQ(m_host->OpenWrite("NEW.WAV"), 0);
    const auto data = RandomBytes(100000, 4);
    uint32_t accepted = 0;
    EXPECT_EQ(m_host->Out(data.data(), 16384, &accepted), UsbHandshake::Ack); // reaches the cut
    EXPECT_EQ(accepted, 16384u);
    EXPECT_EQ(m_host->Out(data.data() + 16384, 64, &accepted), UsbHandshake::Stall) << "no power";
    EXPECT_EQ(m_host->VendorIn(kRqGetStatus).handshake, UsbHandshake::Stall);
    unit.BusReset(); // plugged again
    m_host->Start();
    EXPECT_EQ(m_host->ReadFile("OLD.WAV"), RandomBytes(20000, 3));
    EXPECT_EQ(m_host->OpenRead("NEW.WAV").first, status::kOpenExists) << "no such file";
    EXPECT_EQ(m_host->WriteFile("NEW.WAV", data), 0) << "the cut happens once";
    EXPECT_EQ(m_host->ReadFile("NEW.WAV"), data);
}

TEST_F(BenchUnit, DeadOutputsAcknowledgeAndChangeNothing) {
    SimUnit& unit = MakeStagedUnit("dead-outputs=1", 4);
    for (uint16_t command : {kCmdLed1, kCmdBusyOn, kCmdFrontLedOn, kCmdLeaveTest})
        EXPECT_EQ(m_host->Command(command), 0) << command;
    EXPECT_EQ(unit.Panel().leds, 0);
    EXPECT_FALSE(unit.Panel().busyOutput);
    EXPECT_FALSE(unit.Panel().frontLed);
    m_host->Command(kCmdRouteMessage); // routing is not an output
    EXPECT_TRUE(unit.Panel().routeMessage);
    unit.SetDeadOutputs(false);
    m_host->Command(kCmdLed2);
    EXPECT_EQ(unit.Panel().leds, 0x02);
}

} // namespace
} // namespace qv70::unitsim::test
