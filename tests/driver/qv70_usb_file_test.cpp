// QV70_USB: file data on the bulk pipes. Writes keep every packet full until
// the file is finished; reads stream the file back; faults on the bus end a
// transfer as a failure, never as a short success; a pending read can be
// cancelled; a unit pulled during a transfer leaves nothing behind.
#include "qv70_usb.h"
#include "qv70_usb_fixture.h"
#include "scoped_env.h"

#include "usb_bus.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace qv70::driver::test {
namespace {

TEST_F(Qv70UsbDriver, FilesOfEverySizeReadBackIdentical) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    const size_t sizes[] = {0, 1, 63, 64, 65, 16384, 3 * 1024 * 1024 + 17};
    int n = 0;
    for (size_t size : sizes) {
        const std::string name = "F" + std::to_string(n++) + ".WAV";
        const auto data = Pattern(size, uint32_t(size));
        ASSERT_EQ(WriteFile(name, data), STATUS_SUCCESS) << size;
        EXPECT_EQ(ReadFile(name), data) << size;
        HANDLE control = OpenControl();
        std::vector<uint8_t> nameBytes(name.begin(), name.end());
        EXPECT_EQ(ControlWord(control, IOCTL_QV70_DELETE_FILE, nameBytes), 0) << size;
        NtIoClose(control);
    }
}

TEST_F(Qv70UsbDriver, PiecesOfAnySizeMakeTheSameFile) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    const auto data = Pattern(200000, 7);
    ASSERT_EQ(WriteFile("MIX.WAV", data, {10, 60, 16384, 1, 63, 64, 65, 4095, 5000}), STATUS_SUCCESS);
    EXPECT_EQ(ReadFile("MIX.WAV", 1000), data);
    EXPECT_EQ(ReadFile("MIX.WAV", 64), data);
}

struct PacketCase {
    std::vector<size_t> writes;
    std::vector<uint32_t> packetsBeforeFinish;
    std::vector<uint32_t> packetsAtFinish;
};

TEST_F(Qv70UsbDriver, WritesSendOnlyFullPacketsUntilTheFinish) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    const PacketCase cases[] = {
        {{64}, {64}, {0}},       // a zero-length packet ends a file of whole packets
        {{100}, {64}, {36}},     //
        {{10, 60}, {64}, {6}},   // the first write sends nothing
        {{0}, {}, {0}},          // no traffic for an empty write
        {{128, 1}, {128}, {1}},  // whole packets go in one transfer
        {{1, 1, 62}, {64}, {0}}, //
    };
    int n = 0;
    for (const PacketCase& c : cases) {
        const std::string name = "P" + std::to_string(n++) + ".WAV";
        HANDLE handle = nullptr;
        ASSERT_EQ(Open(name, GENERIC_WRITE, &handle), STATUS_SUCCESS);
        tap->outPackets.clear();
        std::vector<uint8_t> all;
        for (size_t size : c.writes) {
            auto piece = Pattern(size, uint32_t(all.size() + 1));
            ULONG written = 0;
            EXPECT_EQ(NtIoWrite(handle, piece.data(), ULONG(size), &written), STATUS_SUCCESS);
            EXPECT_EQ(written, size);
            all.insert(all.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(tap->outPackets, c.packetsBeforeFinish) << name;
        tap->outPackets.clear();
        EXPECT_EQ(Control(handle, IOCTL_QV70_END_WRITE, {}, 0).status, STATUS_SUCCESS);
        EXPECT_EQ(tap->outPackets, c.packetsAtFinish) << name;
        NtIoClose(handle);
        EXPECT_EQ(ReadFile(name), all) << name;
        HANDLE control = OpenControl();
        EXPECT_EQ(
            ControlWord(control, IOCTL_QV70_DELETE_FILE, std::vector<uint8_t>(name.begin(), name.end())), 0);
        NtIoClose(control);
    }
}

TEST_F(Qv70UsbDriver, AFinishedWriteTakesNoMoreDataAndNoSecondFinish) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = nullptr;
    ASSERT_EQ(Open("END.WAV", GENERIC_WRITE, &handle), STATUS_SUCCESS);
    auto data = Pattern(70);
    ULONG written = 0;
    EXPECT_EQ(NtIoWrite(handle, data.data(), 70, &written), STATUS_SUCCESS);
    EXPECT_EQ(Control(handle, IOCTL_QV70_END_WRITE, {}, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(Control(handle, IOCTL_QV70_END_WRITE, {}, 0).status, STATUS_END_OF_FILE);
    EXPECT_EQ(NtIoWrite(handle, data.data(), 70, &written), STATUS_END_OF_FILE);
    NtIoClose(handle);
    EXPECT_EQ(ReadFile("END.WAV"), data);
}

TEST_F(Qv70UsbDriver, CloseFinishesAnUnfinishedWrite) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = nullptr;
    ASSERT_EQ(Open("CUT.WAV", GENERIC_WRITE, &handle), STATUS_SUCCESS);
    auto data = Pattern(1000);
    ULONG written = 0;
    EXPECT_EQ(NtIoWrite(handle, data.data(), 1000, &written), STATUS_SUCCESS);
    NtIoClose(handle);
    EXPECT_EQ(ReadFile("CUT.WAV"), data);
}

TEST_F(Qv70UsbDriver, AFullCardFailsTheWriteAsDiskFull) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    unit->LimitFreeSpace(16384);
    HANDLE handle = nullptr;
    ASSERT_EQ(Open("BIG.WAV", GENERIC_WRITE, &handle), STATUS_SUCCESS);
    auto data = Pattern(40000);
    ULONG written = 0;
    EXPECT_EQ(NtIoWrite(handle, data.data(), ULONG(data.size()), &written), STATUS_DISK_FULL);
    NtIoClose(handle);
}

// The chunks before the stall reached the unit, but the write took nothing as far as its caller
// knows: the count is what went through whole, and the unit had no complaint of its own to add.
TEST_F(Qv70UsbDriver, AFailureInTheMiddleOfAChunkedWriteFailsTheWrite) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = nullptr;
    ASSERT_EQ(Open("MID.WAV", GENERIC_WRITE, &handle), STATUS_SUCCESS);
    tap->stallOutAfter = 10000; // the third of eight 4 KB chunks stalls, the others are fine
    auto data = Pattern(32768);
    ULONG written = 1;
    NTSTATUS status = NtIoWrite(handle, data.data(), ULONG(data.size()), &written);
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL) << NtStatusName(status);
    EXPECT_EQ(written, 0u);
    tap->stallOutAfter = UINT64_MAX;
    NtIoClose(handle);
}

struct WriteVerdictCase {
    const char* what;
    ScriptedReply status; // the unit's answer to the status request
    NTSTATUS expected;
};

// After a failed data transfer the unit says why; its 0x80 means a full card here.
TEST_F(Qv70UsbDriver, AFailedWriteTakesTheUnitsReason) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    const WriteVerdictCase cases[] = {
        {"card full", {UsbHandshake::Ack, Word(0x0080)}, STATUS_DISK_FULL},
        {"other word", {UsbHandshake::Ack, Word(0x0003)}, STATUS_UNSUCCESSFUL},
        {"no complaint", {UsbHandshake::Ack, Word(0)}, STATUS_UNSUCCESSFUL}, // the stall's own status
        {"status stalls", {UsbHandshake::Stall, {}}, STATUS_UNSUCCESSFUL},   // the stall's own status
    };
    for (const WriteVerdictCase& c : cases) {
        HANDLE handle = nullptr;
        ASSERT_EQ(Open("WHY.WAV", GENERIC_WRITE, &handle), STATUS_SUCCESS) << c.what;
        tap->stallOutAfter = tap->outBytes;
        tap->replies = {{QV70_RQ_GET_STATUS, c.status}};
        auto data = Pattern(4096);
        ULONG written = 1;
        EXPECT_EQ(NtIoWrite(handle, data.data(), ULONG(data.size()), &written), c.expected) << c.what;
        EXPECT_EQ(written, 0u) << c.what;
        tap->replies.clear();
        tap->stallOutAfter = UINT64_MAX;
        NtIoClose(handle);
        HANDLE control = OpenControl();
        ControlWord(control, IOCTL_QV70_DELETE_FILE, {'W', 'H', 'Y', '.', 'W', 'A', 'V'});
        NtIoClose(control);
    }
}

// At the finish the same word 0x80 means the card is write-protected.
TEST_F(Qv70UsbDriver, TheFinishTakesTheUnitsLastWord) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    const WriteVerdictCase cases[] = {
        {"done", {UsbHandshake::Ack, Word(0)}, STATUS_SUCCESS},
        {"write-protected", {UsbHandshake::Ack, Word(0x0080)}, STATUS_MEDIA_WRITE_PROTECTED},
        {"other word", {UsbHandshake::Ack, Word(0x0001)}, STATUS_UNSUCCESSFUL},
        {"half a word", {UsbHandshake::Ack, {0}}, STATUS_UNSUCCESSFUL},
        {"status stalls", {UsbHandshake::Stall, {}}, STATUS_UNSUCCESSFUL},
    };
    for (const WriteVerdictCase& c : cases) {
        const std::string name = "FIN.WAV";
        HANDLE handle = nullptr;
        ASSERT_EQ(Open(name, GENERIC_WRITE, &handle), STATUS_SUCCESS) << c.what;
        auto data = Pattern(100);
        ULONG written = 0;
        EXPECT_EQ(NtIoWrite(handle, data.data(), ULONG(data.size()), &written), STATUS_SUCCESS);
        tap->replies = {{QV70_RQ_GET_STATUS, c.status}};
        EXPECT_EQ(Control(handle, IOCTL_QV70_END_WRITE, {}, 0).status, c.expected) << c.what;
        tap->replies.clear();
        // Finished either way: no second finish at close.
        EXPECT_EQ(Control(handle, IOCTL_QV70_END_WRITE, {}, 0).status, STATUS_END_OF_FILE) << c.what;
        NtIoClose(handle);
        HANDLE control = OpenControl();
        ControlWord(control, IOCTL_QV70_DELETE_FILE, std::vector<uint8_t>(name.begin(), name.end()));
        NtIoClose(control);
    }
}

TEST_F(Qv70UsbDriver, AStalledReadFails) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(WriteFile("S.WAV", Pattern(10000)), STATUS_SUCCESS);
    HANDLE handle = nullptr;
    ASSERT_EQ(Open("S.WAV", GENERIC_READ, &handle), STATUS_SUCCESS);
    Bus().InjectStall(0x81);
    std::vector<uint8_t> buffer(10000);
    ULONG got = 0;
    EXPECT_FALSE(NT_SUCCESS(NtIoRead(handle, buffer.data(), ULONG(buffer.size()), &got)));
    NtIoClose(handle);
}

TEST_F(Qv70UsbDriver, AReadPastTheEndStopsAtTheShortPacket) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    const auto data = Pattern(5000);
    ASSERT_EQ(WriteFile("SHORT.WAV", data), STATUS_SUCCESS);
    HANDLE handle = nullptr;
    ASSERT_EQ(Open("SHORT.WAV", GENERIC_READ, &handle), STATUS_SUCCESS);
    // Four chunks: the second ends short, the last two would wait for data that never comes.
    std::vector<uint8_t> buffer(16384);
    ULONG got = 0;
    EXPECT_EQ(NtIoRead(handle, buffer.data(), ULONG(buffer.size()), &got), STATUS_SUCCESS);
    EXPECT_EQ(got, 5000u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
    NtIoClose(handle);
}

// A short packet in the middle of the file, with more data behind it that the read's later chunks,
// already waiting on the pipe, take: those bytes would sit in the wrong place of the caller's
// buffer, so the read fails rather than report them.
TEST_F(Qv70UsbDriver, AShortPacketInTheMiddleOfTheFileFailsTheRead) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    const auto data = Pattern(20000);
    ASSERT_EQ(WriteFile("INJ.WAV", data), STATUS_SUCCESS);
    HANDLE handle = nullptr;
    ASSERT_EQ(Open("INJ.WAV", GENERIC_READ, &handle), STATUS_SUCCESS);
    Bus().InjectShortPacket(0x81, 100);
    tap->holdBulkIn = true; // every chunk is on the pipe before the unit sends a byte
    std::vector<uint8_t> buffer(16384);
    NtIoRequest* pending = nullptr;
    ASSERT_EQ(NtIoReadBegin(handle, buffer.data(), ULONG(buffer.size()), &pending), STATUS_PENDING);
    tap->holdBulkIn = false;
    Bus().InjectNak(0x81, 0); // wakes the bus
    ULONG got = 1;
    EXPECT_EQ(NtIoRequestEnd(pending, &got), STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(got, 0u);
    NtIoClose(handle);
}

TEST_F(Qv70UsbDriver, APendingReadCanBeCancelled) {
    HANDLE handle = nullptr;
    ASSERT_EQ(OpenReadToTheEnd(128, &handle), STATUS_SUCCESS);
    std::vector<uint8_t> buffer(128);
    ULONG got = 0;
    NtIoRequest* pending = nullptr;
    ASSERT_EQ(NtIoReadBegin(handle, buffer.data(), 64, &pending), STATUS_PENDING);
    EXPECT_FALSE(NtIoRequestDone(pending));
    // A second read on the same pipe meanwhile is refused at once.
    EXPECT_EQ(NtIoRead(handle, buffer.data(), 64, &got), STATUS_DEVICE_BUSY);
    EXPECT_TRUE(NtIoRequestCancel(pending));
    EXPECT_EQ(NtIoRequestEnd(pending, &got), STATUS_CANCELLED);
    // The pipe is free again.
    ASSERT_EQ(NtIoReadBegin(handle, buffer.data(), 64, &pending), STATUS_PENDING);
    EXPECT_TRUE(NtIoRequestCancel(pending));
    EXPECT_EQ(NtIoRequestEnd(pending, &got), STATUS_CANCELLED);
    NtIoClose(handle);
}

TEST_F(Qv70UsbDriver, ClosingTheHandleEndsAPendingRead) {
    HANDLE handle = nullptr;
    ASSERT_EQ(OpenReadToTheEnd(64, &handle), STATUS_SUCCESS);
    std::vector<uint8_t> buffer(64);
    ULONG got = 0;
    NtIoRequest* pending = nullptr;
    ASSERT_EQ(NtIoReadBegin(handle, buffer.data(), 64, &pending), STATUS_PENDING);
    NtIoClose(handle);
    EXPECT_EQ(NtIoRequestEnd(pending, &got), STATUS_CANCELLED);
    NtIoClose(OpenControl());
}

// The handle is closed while a read on another thread has started its transfer but not yet handed
// its first chunk to the bus: the read must still end, or the close never comes.
TEST_F(Qv70UsbDriver, ClosingTheHandleWhileAReadPassesItsTransferDownEndsTheRead) {
    HANDLE handle = nullptr;
    ASSERT_EQ(OpenReadToTheEnd(64, &handle), STATUS_SUCCESS);
    std::vector<uint8_t> buffer(64);
    Bus().HoldNextBulkIn();
    auto ended = std::make_shared<std::promise<NTSTATUS>>();
    std::thread reader([&, ended] {
        NtIoRequest* pending = nullptr;
        NTSTATUS status = NtIoReadBegin(handle, buffer.data(), 64, &pending);
        ULONG n = 0;
        ended->set_value(status == STATUS_PENDING ? NtIoRequestEnd(pending, &n) : status);
    });
    ASSERT_TRUE(Bus().WaitUntilHeld());
    NtIoClose(handle);
    Bus().Release();
    auto result = ended->get_future();
    const bool readEnded = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!readEnded)
        Unplug(); // ends the read so the test can finish
    reader.join();
    EXPECT_TRUE(readEnded) << "the read outlived its handle";
    if (readEnded) {
        EXPECT_EQ(result.get(), STATUS_CANCELLED);
    }
}

TEST_F(Qv70UsbDriver, PullingTheUnitDuringATransferFailsItAndLeavesNothingBehind) {
    const qv70::test::ScopedEnv trace("QV70_DRIVER_TRACE", "1");
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = nullptr;
    ASSERT_EQ(Open("GONE.WAV", GENERIC_WRITE, &handle), STATUS_SUCCESS);
    Bus().DisconnectAfterBytes(100000);
    auto data = Pattern(2 * 1024 * 1024);
    ULONG written = 0;
    NTSTATUS status = NtIoWrite(handle, data.data(), ULONG(data.size()), &written);
    EXPECT_FALSE(NT_SUCCESS(status)) << NtStatusName(status);

    ::testing::internal::CaptureStderr();
    Unplug();
    NtIoClose(handle); // the last handle: the device goes, and the driver with it
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(NtQueryDeviceState(id), NtDeviceState::Removed);
    EXPECT_TRUE(NtLoadedDrivers().empty());
    EXPECT_EQ(printed.find("Memory leaks"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Unloading..."), std::string::npos);
}

TEST_F(Qv70UsbDriver, PullingTheUnitEndsAPendingRead) {
    HANDLE handle = nullptr;
    ASSERT_EQ(OpenReadToTheEnd(64, &handle), STATUS_SUCCESS);
    std::vector<uint8_t> buffer(64);
    ULONG got = 0;
    NtIoRequest* pending = nullptr;
    ASSERT_EQ(NtIoReadBegin(handle, buffer.data(), 64, &pending), STATUS_PENDING);
    Unplug();
    EXPECT_FALSE(NT_SUCCESS(NtIoRequestEnd(pending, &got)));
    NtIoClose(handle);
    EXPECT_TRUE(NtLoadedDrivers().empty());
}

} // namespace
} // namespace qv70::driver::test
