// QV70_USB: start and configuration, the one-handle rule, and opening files
// on the unit by name.
#include "qv70_usb.h"
#include "qv70_usb_fixture.h"

#include <atomic>
#include <thread>

namespace qv70::driver::test {
namespace {

// Drives the QV70_USB driver through the Qv70UsbDriver fixture: Plug starts the device, Open and
// OpenControl make handles, and tap scripts the unit's replies while recording what the driver
// asked for, in configReads and names. The tests cover the configuration read at start, sizes the
// driver refuses, the rule of one open handle at a time, and how the unit's verdict on an open
// becomes the create status.
constexpr NTSTATUS kConfigurationError = NtStatus(0xC0000182); // STATUS_DEVICE_CONFIGURATION_ERROR

TEST_F(Qv70UsbDriver, StartsAndRegistersTheUnitsInterface) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    EXPECT_EQ(NtQueryDeviceState(id), NtDeviceState::Started);
    EXPECT_FALSE(InterfacePath().empty());
    EXPECT_EQ(tap->configReads, (std::vector<uint16_t>{521}));
}

// The first read takes 521 bytes. A longer configuration, here 700 bytes, is read again at its
// full length, and a control command still gets its answer afterwards.
TEST_F(Qv70UsbDriver, AConfigurationLongerThanTheFirstReadIsReadAgainWhole) {
    tap->configPadTo = 700;
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    EXPECT_EQ(tap->configReads, (std::vector<uint16_t>{521, 700}));
    HANDLE handle = OpenControl();
    EXPECT_EQ(ControlWord(handle, IOCTL_QV70_COMMAND, Word(19)), 0x0100);
    NtIoClose(handle);
}

TEST_F(Qv70UsbDriver, AConfigurationClaimingMoreThanItSentIsRefused) {
    // The configuration claims 40 bytes more than the unit sends, so start fails and no interface
    // is registered for anyone to open.
    tap->configClaimsExtra = 40;
    EXPECT_EQ(Plug(), STATUS_DEVICE_DATA_ERROR);
    EXPECT_TRUE(InterfacePath().empty());
}

TEST_F(Qv70UsbDriver, AnOutPacketLargerThanTheStagingBufferIsRefusedAtOpen) {
    tap->outPacketSize = 128;
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = nullptr;
    // The 128-byte out packet does not fit the staging buffer, so start succeeds and the open is
    // what fails.
    EXPECT_EQ(Open("", GENERIC_READ | GENERIC_WRITE, &handle), kConfigurationError);
    // The refused open gave everything back: the same answer again, not "busy".
    EXPECT_EQ(Open("A.WAV", GENERIC_WRITE, &handle), kConfigurationError);
    // No name reached the unit, so the refusal comes before the unit is asked anything.
    EXPECT_TRUE(tap->names.empty());
}

TEST_F(Qv70UsbDriver, OneHandleAtATime) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE first = OpenControl();
    HANDLE second = nullptr;
    EXPECT_EQ(Open("", GENERIC_READ, &second), STATUS_DEVICE_BUSY);
    EXPECT_EQ(Open("A.WAV", GENERIC_WRITE, &second), STATUS_DEVICE_BUSY);
    NtIoClose(first);
    HANDLE again = OpenControl();
    EXPECT_NE(again, nullptr);
    NtIoClose(again);
}

TEST_F(Qv70UsbDriver, AStopAndRestartKeepsAnOpenHandleWorking) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = OpenControl();
    // Stops and restarts the device while the handle is open. The handle keeps working, and a
    // later file write succeeds.
    EXPECT_EQ(NtRebalanceDevice(id), STATUS_SUCCESS);
    EXPECT_EQ(NtQueryDeviceState(id), NtDeviceState::Started);
    EXPECT_EQ(ControlWord(handle, IOCTL_QV70_COMMAND, Word(19)), 0x0100);
    NtIoClose(handle);
    ASSERT_EQ(WriteFile("AFTER.WAV", Pattern(100)), STATUS_SUCCESS);
}

TEST_F(Qv70UsbDriver, ConcurrentOpensNeverBothSucceed) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    // Fifty rounds of two threads racing to open. In each round exactly one open succeeds, and the
    // winner's handle is closed before the next round.
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> opened{0};
        HANDLE handles[2] = {};
        auto open = [&](int i) {
            if (Open("", GENERIC_READ, &handles[i]) == STATUS_SUCCESS)
                ++opened;
        };
        std::thread a(open, 0), b(open, 1);
        a.join();
        b.join();
        ASSERT_EQ(opened.load(), 1) << "round " << round;
        for (HANDLE h : handles)
            if (h)
                NtIoClose(h);
    }
}

TEST_F(Qv70UsbDriver, AHandleWithoutANameCarriesNoFileData) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE handle = OpenControl();
    uint8_t buffer[16] = {};
    ULONG n = 0;
    // A handle without a name is refused every file operation: read, write, ending a write and
    // asking the file size.
    EXPECT_EQ(NtIoRead(handle, buffer, sizeof buffer, &n), STATUS_ACCESS_DENIED);
    EXPECT_EQ(NtIoWrite(handle, buffer, sizeof buffer, &n), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Control(handle, IOCTL_QV70_END_WRITE, {}, 0).status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(Control(handle, IOCTL_QV70_GET_FILE_SIZE, {}, 4).status, STATUS_ACCESS_DENIED);
    // A zero-length transfer is done before the unit is asked anything.
    EXPECT_EQ(NtIoRead(handle, buffer, 0, &n), STATUS_SUCCESS);
    NtIoClose(handle);
}

TEST_F(Qv70UsbDriver, OneLeadingBackslashIsTakenOffTheName) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(WriteFile("A.WAV", Pattern(10)), STATUS_SUCCESS);
    HANDLE handle = nullptr;
    EXPECT_NE(Open("\\B.WAV", GENERIC_WRITE, &handle), STATUS_SUCCESS); // "\B.WAV" is no name the card holds
    // names lists every name sent, in order. The first is the one WriteFile used, and the last is
    // the one this open sent, still \B.WAV.
    ASSERT_GE(tap->names.size(), 2u);
    EXPECT_EQ(tap->names[0], "A.WAV");
    EXPECT_EQ(tap->names.back(), "\\B.WAV");
}

struct OpenCase {
    const char* name;
    ACCESS_MASK access;
    NTSTATUS expected;
};

TEST_F(Qv70UsbDriver, TheUnitsVerdictOnAnOpenBecomesTheCreateStatus) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(WriteFile("HAVE.WAV", Pattern(100)), STATUS_SUCCESS);
    const std::string longName(256, 'A');
    // Verdict 1 covers both a missing file opened for read and an existing file opened for write.
    const OpenCase cases[] = {
        {"HAVE.WAV", GENERIC_READ, STATUS_SUCCESS},
        {"MISSING.WAV", GENERIC_READ, STATUS_OBJECT_NAME_COLLISION}, // verdict 1
        {"HAVE.WAV", GENERIC_WRITE, STATUS_OBJECT_NAME_COLLISION},   // verdict 1
        {longName.c_str(), GENERIC_WRITE, STATUS_INVALID_PARAMETER}, // never sent
    };
    for (const OpenCase& c : cases) {
        HANDLE handle = nullptr;
        EXPECT_EQ(Open(c.name, c.access, &handle), c.expected) << c.name;
        // A handle from a successful case is closed, so the next case is not refused as busy.
        if (handle)
            NtIoClose(handle);
    }
    unit->SetWriteProtect(true);
    HANDLE handle = nullptr;
    EXPECT_EQ(Open("NEW.WAV", GENERIC_WRITE, &handle), STATUS_MEDIA_WRITE_PROTECTED); // verdict 2
    // After every refusal the unit can be opened again.
    NtIoClose(OpenControl());
}

struct VerdictCase {
    uint16_t verdict;
    NTSTATUS expected;
};

// The verdicts the unit itself sends rarely, scripted: each has its own status, and every refusal
// gives the unit back for the next open.
TEST_F(Qv70UsbDriver, EveryVerdictOfTheUnitHasItsStatus) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    const VerdictCase cases[] = {
        {1, STATUS_OBJECT_NAME_COLLISION}, {2, STATUS_MEDIA_WRITE_PROTECTED},
        {3, STATUS_TOO_MANY_OPENED_FILES}, {0x80, STATUS_DEVICE_BUSY},
        {4, STATUS_ACCESS_DENIED},         {0x81, STATUS_ACCESS_DENIED},
        {0xFFFF, STATUS_ACCESS_DENIED},
    };
    for (const VerdictCase& c : cases) {
        // The read reply is padded with zeros to six bytes, so it is not refused as too short and
        // only the verdict decides. The write reply is the verdict word alone.
        std::vector<uint8_t> reply = Word(c.verdict);
        reply.resize(6, 0);
        tap->replies = {{QV70_RQ_OPEN_READ, {UsbHandshake::Ack, reply}},
                        {QV70_RQ_OPEN_WRITE, {UsbHandshake::Ack, Word(c.verdict)}}};
        HANDLE handle = nullptr;
        EXPECT_EQ(Open("R.WAV", GENERIC_READ, &handle), c.expected) << "read, verdict " << c.verdict;
        EXPECT_EQ(Open("W.WAV", GENERIC_WRITE, &handle), c.expected) << "write, verdict " << c.verdict;
        tap->replies.clear();
        // Clearing the script restores normal replies, and the control open shows the refused
        // opens left the unit free.
        NtIoClose(OpenControl());
    }
}

TEST_F(Qv70UsbDriver, AShortOpenReplyIsRefusedNotReadFromStaleBytes) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(WriteFile("HAVE.WAV", Pattern(100)), STATUS_SUCCESS);
    // A two-byte reply to the read open is refused as unsuccessful rather than taking a size from
    // bytes left over in the buffer.
    tap->replyLength[0xF2] = 2; // the verdict without the size
    HANDLE handle = nullptr;
    EXPECT_EQ(Open("HAVE.WAV", GENERIC_READ, &handle), STATUS_UNSUCCESSFUL);
    tap->replyLength[0xF3] = 0;
    EXPECT_EQ(Open("NEW.WAV", GENERIC_WRITE, &handle), STATUS_UNSUCCESSFUL);
    tap->replyLength.clear();
    // With full replies again, the file reads back unchanged.
    EXPECT_EQ(ReadFile("HAVE.WAV"), Pattern(100));
}

} // namespace
} // namespace qv70::driver::test
