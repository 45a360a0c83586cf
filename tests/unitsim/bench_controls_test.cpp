// Bench-test controls: keys and inputs operated from the setup line, failing
// vendor requests, corrupted and stalled file reads, dead outputs.
#include "unit_fixture.h"

#include "sim_config.h"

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
