// The full-speed frame schedule: the clock's slot arithmetic, and the host
// controller's frames as the unit sees them (never more than 19 bulk packets
// in one, room left by a finished transfer taken by the next one queued).
#include "usb_test_host.h"

#include "scratch_dir.h"
#include "unit_protocol.h"
#include "usb_frame_clock.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <random>

namespace qv70::usb::test {
namespace {

using namespace qv70::unitsim;
using Position = UsbFrameClock::Position;

// ---- the clock ---------------------------------------------------------

struct SlotCase {
    int64_t ns; // after the origin
    uint64_t frame;
    uint32_t slot;
};
constexpr SlotCase kSlotCases[] = {
    {0, 0, 0},          // the origin is a slot's start
    {1, 0, 1},          // just after it: that slot is under way, the next is the first free
    {52'631, 0, 1},     // 1/19 ms, rounded down: still inside slot 0
    {52'632, 0, 2},     // just past slot 1's start
    {947'368, 0, 18},   // the frame's last slot begins at 18/19 ms
    {947'369, 1, 0},    // past it: the next frame
    {1'000'000, 1, 0},  // a frame's start
    {2'500'000, 2, 10}, // halfway through frame 2
};

TEST(UsbFrameClock, FirstFreeSlotAfterAMoment) {
    const auto origin = UsbFrameClock::Clock::time_point{} + std::chrono::seconds(10);
    const UsbFrameClock clock(origin);
    for (const SlotCase& c : kSlotCases) {
        const Position p = clock.FirstSlotAt(origin + std::chrono::nanoseconds(c.ns));
        EXPECT_EQ(p.frame, c.frame) << c.ns;
        EXPECT_EQ(p.slot, c.slot) << c.ns;
        EXPECT_LE(clock.TimeOf(p) - origin, std::chrono::nanoseconds(c.ns) + std::chrono::nanoseconds(52'632))
            << c.ns;
        EXPECT_GE(clock.TimeOf(p) - origin, std::chrono::nanoseconds(c.ns)) << c.ns;
    }
    EXPECT_EQ(clock.FirstSlotAt(origin - std::chrono::milliseconds(3)).frame, 0u); // before the origin
}

TEST(UsbFrameClock, AdvanceCrossesFramesAndNeverLandsOnAFullFrame) {
    struct Case {
        Position from;
        uint64_t slots;
        Position to;
    };
    const Case cases[] = {
        {{0, 0}, 19, {1, 0}},   {{0, 9}, 10, {1, 0}},     {{3, 18}, 1, {4, 0}},
        {{0, 0}, 256, {13, 9}}, {{13, 9}, 256, {26, 18}}, {{5, 4}, 0, {5, 4}},
    };
    for (const Case& c : cases) {
        const Position p = UsbFrameClock::Advance(c.from, c.slots);
        EXPECT_EQ(p.frame, c.to.frame);
        EXPECT_EQ(p.slot, c.to.slot);
    }
    EXPECT_EQ(UsbFrameClock::NextFrame({7, 3}).frame, 8u);
    EXPECT_EQ(UsbFrameClock::NextFrame({7, 3}).slot, 0u);
}

// ---- the frames on the wire ---------------------------------------------

// Stands between the bus and the simulated unit and notes, for each bulk OUT
// call, the frame the bus was in, the packets it carried and where its bytes
// came from.
class WireRecorder {
public:
    struct Call {
        uint64_t frame;
        uint32_t packets;
        const uint8_t* data;
    };

    explicit WireRecorder(UsbUnit inner) : m_inner(inner) {}
    UsbUnit AsUsbUnit() { return {&kOps, this}; }
    void Watch(const UsbBusChild* child) { m_child = child; }
    std::vector<Call> Calls() {
        std::lock_guard guard(m_lock);
        return m_calls;
    }
    std::map<uint64_t, uint32_t> ControlsInFrame() {
        std::lock_guard guard(m_lock);
        return m_controlsInFrame;
    }

private:
    static WireRecorder& Of(void* unit) { return *static_cast<WireRecorder*>(unit); }
    static UsbHandshake Control(void* unit, const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                                uint16_t* transferred) {
        WireRecorder& self = Of(unit);
        std::lock_guard guard(self.m_lock);
        if (self.m_child)
            ++self.m_controlsInFrame[self.m_child->FrameNumber()];
        return self.m_inner.ops->Control(self.m_inner.context, setup, data, transferred);
    }
    static UsbHandshake DataOut(void* unit, uint8_t endpoint, const uint8_t* data, uint32_t length,
                                uint32_t* accepted) {
        WireRecorder& self = Of(unit);
        const UsbHandshake hs =
            self.m_inner.ops->DataOut(self.m_inner.context, endpoint, data, length, accepted);
        std::lock_guard guard(self.m_lock);
        if (self.m_child)
            self.m_calls.push_back(
                {self.m_child->FrameNumber(), std::max<uint32_t>(1, (*accepted + 63) / 64), data});
        return hs;
    }
    static UsbHandshake DataIn(void* unit, uint8_t endpoint, uint8_t* data, uint32_t length,
                               uint32_t* transferred) {
        UsbUnit inner = Of(unit).m_inner;
        return inner.ops->DataIn(inner.context, endpoint, data, length, transferred);
    }
    static void BusReset(void* unit) {
        UsbUnit inner = Of(unit).m_inner;
        inner.ops->BusReset(inner.context);
    }
    static constexpr UsbUnitOps kOps = {"recorder", Control, DataOut, DataIn, BusReset};

    UsbUnit m_inner;
    const UsbBusChild* m_child = nullptr;
    std::mutex m_lock;
    std::vector<Call> m_calls;
    std::map<uint64_t, uint32_t> m_controlsInFrame;
};

class FullSpeedFrames : public ::testing::Test {
protected:
    void SetUp() override {
        UnitConfig config;
        config.cardPath = m_scratch / "unit.card";
        config.sizeMb = 16;
        m_unit = std::shared_ptr<SimUnit>(SimUnit::Create(config));
        m_recorder = std::make_shared<WireRecorder>(m_unit->AsUsbUnit());
        auto owner = std::make_shared<std::pair<std::shared_ptr<SimUnit>, std::shared_ptr<WireRecorder>>>(
            m_unit, m_recorder);
        m_child = std::make_shared<UsbBusChild>(m_recorder->AsUsbUnit(), owner);
        m_host = std::make_unique<UsbTestHost>(m_child);
        ASSERT_EQ(m_host->Configure(), STATUS_SUCCESS);
        m_child->SetFullSpeedTiming(true);
        m_host->Vendor(false, kRqSetName, 0, 0, const_cast<char*>("F.WAV"), 5);
        ASSERT_EQ(m_host->VendorWord(kRqOpenWrite), 0);
        m_recorder->Watch(m_child.get());
    }
    void TearDown() override {
        m_host.reset();
        EXPECT_EQ(NtIrpsOutstanding(), 0u);
    }

    // Sends `chunks` bulk OUT transfers of `chunkBytes` one after the other,
    // each queued as soon as the one before completes, as a driver waiting on
    // each write does.
    std::vector<uint8_t> SendOneByOne(size_t chunks, ULONG chunkBytes) {
        std::vector<uint8_t> data(chunks * chunkBytes);
        std::mt19937 gen(7);
        for (auto& b : data)
            b = uint8_t(gen());
        for (size_t i = 0; i < chunks; ++i)
            EXPECT_EQ(m_host->Bulk(kEpBulkOut, data.data() + i * chunkBytes, chunkBytes).status,
                      STATUS_SUCCESS);
        return data;
    }

    qv70::test::ScratchDir m_scratch{QV70_TEST_TMP "/usb-frames"};
    std::shared_ptr<SimUnit> m_unit;
    std::shared_ptr<WireRecorder> m_recorder;
    std::shared_ptr<UsbBusChild> m_child;
    std::unique_ptr<UsbTestHost> m_host;
};

TEST_F(FullSpeedFrames, NoFrameCarriesMoreThanNineteenPackets) {
    // Chunk sizes that end mid-frame, so that transfers share frames.
    SendOneByOne(6, 16384);
    SendOneByOne(12, 20 * 64);
    std::map<uint64_t, uint32_t> perFrame;
    uint64_t packets = 0;
    for (const auto& call : m_recorder->Calls()) {
        perFrame[call.frame] += call.packets;
        packets += call.packets;
    }
    EXPECT_EQ(packets, 6u * 256 + 12u * 20);
    for (const auto& [frame, n] : perFrame)
        EXPECT_LE(n, UsbFrameClock::kSlotsPerFrame) << "frame " << frame;
    // And the frames were really used: no frame can take more, so at least this many.
    EXPECT_GE(perFrame.rbegin()->first - perFrame.begin()->first + 1,
              packets / UsbFrameClock::kSlotsPerFrame);
}

TEST_F(FullSpeedFrames, ATransferQueuedMidFrameTakesTheRoomLeft) {
    // Transfers of 20 packets end one slot into a frame, with 17 slots to
    // spare; the host queues the next within microseconds, well inside them.
    const ULONG chunk = 20 * 64;
    const std::vector<uint8_t> data = SendOneByOne(10, chunk);
    std::map<uint64_t, std::vector<size_t>> transfersInFrame;
    for (const auto& call : m_recorder->Calls())
        transfersInFrame[call.frame].push_back(size_t(call.data - data.data()) / chunk);
    size_t shared = 0;
    for (auto& [frame, transfers] : transfersInFrame) {
        std::sort(transfers.begin(), transfers.end());
        if (std::unique(transfers.begin(), transfers.end()) - transfers.begin() > 1)
            ++shared;
    }
    EXPECT_GT(shared, 0u) << "no transfer went out in the frame where the one before it ended";
}

TEST_F(FullSpeedFrames, ControlTransfersShareFramesOnlyAsFarAsTheirStagesFit) {
    // A status request is three stages (setup, a 2-byte data packet, status)
    // of a packet slot each: at most six of them fit in a frame.
    constexpr uint32_t kStages = 3;
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(m_host->VendorWord(kRqGetStatus), 0);
    uint32_t controls = 0;
    for (const auto& [frame, n] : m_recorder->ControlsInFrame()) {
        EXPECT_LE(n * kStages, UsbFrameClock::kSlotsPerFrame) << "frame " << frame;
        controls += n;
    }
    EXPECT_EQ(controls, 60u);
}

} // namespace
} // namespace qv70::usb::test
