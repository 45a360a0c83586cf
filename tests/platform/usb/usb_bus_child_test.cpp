// The stand-in host controller at the URB level, with a simulated unit behind
// it: descriptors, configuration, vendor requests, bulk files, completion at
// DISPATCH_LEVEL, cancel and abort, unplug, fault injection, timing.
#include "usb_test_host.h"

#include "byte_order.h"
#include "scratch_dir.h"
#include "unit_protocol.h"

#include "irp.h"
#include "mdl.h"
#include "usbd_lib.h"
#include "verifier.h"

#include <atomic>
#include <future>
#include <random>
#include <thread>

namespace qv70::usb::test {
namespace {

using namespace qv70::unitsim;

// The same seed always gives the same bytes, so a failing size repeats; each byte is the low eight
// bits of one mt19937 output.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(gen());
    return v;
}

class UsbBus : public ::testing::Test {
protected:
    // Each test gets a fresh simulated unit with a 16 MB card file in the scratch directory,
    // wrapped as a bus child the host drives; the unit is shared so a test can also reach it
    // directly, as the unplug test does.
    void SetUp() override {
        UnitConfig config;
        config.cardPath = m_scratch / "unit.card";
        config.sizeMb = 16;
        config.unitNumber = 5;
        m_unit = std::shared_ptr<SimUnit>(SimUnit::Create(config));
        m_child = std::make_shared<UsbBusChild>(m_unit->AsUsbUnit(), m_unit);
        m_host = std::make_unique<UsbTestHost>(m_child);
    }
    void TearDown() override {
        // The host goes first so the IRPs it holds are finished before the count; any IRP a test
        // left behind fails here.
        m_host.reset();
        EXPECT_EQ(NtIrpsOutstanding(), 0u);
    }
    void Configure(ULONG maximumTransfer = 64 * 1024) {
        // An ASSERT here returns only from the helper, but its fatal failure still marks the test.
        ASSERT_EQ(m_host->Configure(maximumTransfer), STATUS_SUCCESS);
    }

    // Writes a file as the driver does: SET_NAME, OPEN_WRITE, whole packets,
    // the short rest, GET_STATUS.
    uint16_t WriteFile(const std::string& name, std::vector<uint8_t> data, ULONG chunk = 16384) {
        // Returns the unit's GET_STATUS word, or 0xFFFF when OPEN_WRITE is refused and 0xFFFE when
        // a whole-packet transfer fails.
        m_host->Vendor(false, kRqSetName, 0, 0, const_cast<char*>(name.data()), ULONG(name.size()));
        if (m_host->VendorWord(kRqOpenWrite) != 0)
            return 0xFFFF;
        // whole is the size rounded down to 64-byte packets, sent in chunks; the rest goes as one
        // last transfer shorter than a packet, empty when the size is a multiple of 64. E.g.
        // 100000 bytes: whole 99968, six 16384-byte chunks and one of 1664, then a 32-byte rest.
        const size_t whole = data.size() - data.size() % 64;
        for (size_t done = 0; done < whole; done += chunk) {
            const ULONG n = ULONG(std::min<size_t>(chunk, whole - done));
            if (!NT_SUCCESS(m_host->Bulk(kEpBulkOut, data.data() + done, n).status))
                return 0xFFFE;
        }
        // Its result is not checked; the status word read next decides.
        m_host->Bulk(kEpBulkOut, data.data() + whole, ULONG(data.size() - whole));
        return m_host->VendorWord(kRqGetStatus);
    }
    std::vector<uint8_t> ReadFile(const std::string& name, ULONG chunk = 16384) {
        // OPEN_READ's six-byte reply carries the file length as a little-endian 32-bit value at
        // offset 2, which sizes the result.
        m_host->Vendor(false, kRqSetName, 0, 0, const_cast<char*>(name.data()), ULONG(name.size()));
        uint8_t reply[6] = {};
        m_host->Vendor(true, kRqOpenRead, 0, 0, reply, 6);
        std::vector<uint8_t> data(GetLe32(reply + 2));
        for (size_t done = 0; done < data.size();) {
            const ULONG n = ULONG(std::min<size_t>(chunk, data.size() - done));
            const UrbResult r = m_host->Bulk(kEpBulkIn, data.data() + done, n);
            // An error or an empty transfer stops early and leaves the rest zero, so a comparison
            // with the written data fails instead of looping.
            if (!NT_SUCCESS(r.status) || r.transferred == 0)
                break;
            done += r.transferred;
        }
        return data;
    }

    // Declared first, so it is built before SetUp uses it and destroyed last, after host, child
    // and unit.
    qv70::test::ScratchDir m_scratch{QV70_TEST_TMP "/usb"};
    std::shared_ptr<SimUnit> m_unit;
    std::shared_ptr<UsbBusChild> m_child;
    std::unique_ptr<UsbTestHost> m_host;
};

TEST_F(UsbBus, HardwareIdAndDescriptorsComeFromTheUnit) {
    EXPECT_EQ(m_child->HardwareId(), "USB\\VID_1209&PID_0001");
    USB_DEVICE_DESCRIPTOR device{};
    const UrbResult r = m_host->GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, &device, sizeof(device));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.transferred, 18u);
    EXPECT_EQ(device.idVendor, 0x1209);
    uint8_t config[521];
    // Asked for more than exists, the reply stops at the configuration's 39 bytes, a 9-byte
    // configuration, a 9-byte interface and three 7-byte endpoints; asked for 9, only the
    // configuration descriptor comes back.
    EXPECT_EQ(m_host->GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, config, 521).transferred, 39u);
    EXPECT_EQ(m_host->GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, config, 9).transferred, 9u);
    // A descriptor the unit does not have stalls.
    const UrbResult bad = m_host->GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 1, config, 9);
    EXPECT_EQ(bad.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bad.usbd, USBD_STATUS_STALL_PID);
}

TEST_F(UsbBus, SelectConfigurationReportsThePipes) {
    // A maximum transfer size of 0 leaves each pipe at USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE.
    Configure(0);
    struct Expected {
        uint8_t address;
        USBD_PIPE_TYPE type;
    };
    // Bit 0x80 of an endpoint address marks IN: bulk IN 0x81, bulk OUT 0x02, interrupt IN 0x84.
    for (const Expected& e : {Expected{0x81, UsbdPipeTypeBulk}, Expected{0x02, UsbdPipeTypeBulk},
                              Expected{0x84, UsbdPipeTypeInterrupt}}) {
        const USBD_PIPE_INFORMATION& p = m_host->Pipe(e.address);
        EXPECT_EQ(p.PipeType, e.type);
        EXPECT_EQ(p.MaximumPacketSize, 64);
        EXPECT_NE(p.PipeHandle, nullptr);
        EXPECT_EQ(p.MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
    }
}

TEST_F(UsbBus, ATransferLongerThanThePipeTakesIsRefused) {
    // Each pipe now takes at most 4096 bytes a transfer; opening a file first gives the OUT pipe
    // somewhere to write.
    Configure(4096);
    m_host->Vendor(false, kRqSetName, 0, 0, const_cast<char*>("MAX.WAV"), 7);
    ASSERT_EQ(m_host->VendorWord(kRqOpenWrite), 0);
    auto data = Bytes(4097, 3);
    // One byte over is refused before anything moves, while exactly the limit still goes through.
    const UrbResult r = m_host->Bulk(kEpBulkOut, data.data(), 4097);
    EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(r.usbd, USBD_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_host->Bulk(kEpBulkOut, data.data(), 4096).transferred, 4096u);
}

// The bus reaches a transfer's memory only through locked pages and only inside the range described.
TEST_F(UsbBus, ATransferThroughAnUnlockedOrTooShortMdlIsAVerifierFinding) {
    Configure();
    std::vector<uint8_t> data(256);
    struct Case {
        bool locked;
        ULONG mdlLength;
        VerifierRule rule;
    };
    // An unlocked MDL over all 256 bytes, and a locked one covering only 128 of the 256 the URB
    // asks for; each case has its own capture so the counts do not mix.
    for (const Case& c :
         {Case{false, 256, VerifierRule::MdlNotLocked}, Case{true, 128, VerifierRule::MdlRangeOutside}}) {
        NtVerifierCapture verifier;
        PMDL mdl = IoAllocateMdl(data.data(), c.mdlLength, FALSE, FALSE, nullptr);
        if (c.locked)
            MmProbeAndLockPages(mdl, KernelMode, IoReadAccess);
        URB urb;
        // TransferBuffer is null, so the MDL is the bus's only way to the data.
        UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                               m_host->Pipe(kEpBulkOut).PipeHandle, nullptr, mdl, 256, 0,
                                               nullptr);
        EXPECT_EQ(m_host->Submit(urb).status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(verifier.Count(c.rule), 1u) << VerifierRuleName(c.rule);
        // Only pages that were locked are unlocked before the MDL is freed.
        if (c.locked)
            MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
}

TEST_F(UsbBus, VendorRequestsReachTheFirmware) {
    Configure();
    EXPECT_EQ(m_host->VendorWord(kRqCommand, kCmdUnitNumber), 0x0600);
    uint8_t id[6];
    const UrbResult r = m_host->Vendor(true, kRqGetMediaId, 0, 0, id, 6);
    EXPECT_EQ(r.transferred, 6u);
    EXPECT_EQ(id[1], 's');
    // A request number the firmware does not know stalls, which the bus reports as
    // STATUS_UNSUCCESSFUL with a stall code.
    const UrbResult unknown = m_host->Vendor(true, 0x42, 0, 0, id, 2);
    EXPECT_EQ(unknown.usbd, USBD_STATUS_STALL_PID);
    EXPECT_EQ(unknown.status, STATUS_UNSUCCESSFUL);
}

// Every vendor request of the unit through URBs on a fresh card: the length
// of its reply and, where fixed, its first word.
TEST_F(UsbBus, EveryVendorRequestAnswersWithItsFullReply) {
    Configure();
    struct Case {
        const char* what;
        UCHAR request;
        USHORT value, index;
        ULONG asked, expectedLength;
        int expectedWord; // -1: not fixed
    };
    // The cases run in this order on one unit, so each sees what the earlier ones left; asked is
    // the length requested and expectedLength what comes back, shorter when the reply is, as for
    // an empty or missing slot, and never longer, as the 3-byte media id shows.
    const Case cases[] = {
        {"read page", kRqReadPage, 0, 0, 2, 2, 0},
        {"write page alt, programmed page", kRqWritePageAlt, 0, 0, 2, 2, status::kRawFailed},
        {"erase block beyond the card", kRqEraseBlock, 1024, 0, 2, 2, status::kRawBadAddress},
        {"write page beyond the card", kRqWritePage, 0, 1, 2, 2, status::kRawBadAddress},
        {"media id", kRqGetMediaId, 0, 0, 6, 6, -1},
        {"set mode: nothing to play", kRqSetMode, kModePlay, 0, 2, 2, status::kModeRefused},
        {"set mode: stop", kRqSetMode, kModeStop, 0, 2, 2, 0},
        {"command 0", kRqCommand, 0, 0, 2, 2, 1},
        {"command 19", kRqCommand, 19, 0, 2, 2, 0x0600},
        {"command 20", kRqCommand, 20, 0, 2, 2, 100},
        {"unknown command", kRqCommand, 77, 0, 2, 2, 0xFFFF},
        {"slot entry, empty", kRqGetSlotEntry, 1, 0, 32, 2, 0},
        {"slot entry, no such slot", kRqGetSlotEntry, 9, 0, 32, 2, status::kSlotNone},
        {"open read without a name", kRqOpenRead, 0, 0, 6, 6, status::kOpenNoMedia},
        {"open write without a name", kRqOpenWrite, 0, 0, 2, 2, status::kOpenNoMedia},
        {"delete without a name", kRqDeleteFile, 0, 0, 2, 2, status::kDeleteNotFound},
        {"free space", kRqGetFreeSpace, 0, 0, 4, 4, 0xC000},
        {"status", kRqGetStatus, 0, 0, 2, 2, -1},
        {"a reply is never longer than asked", kRqGetMediaId, 0, 0, 3, 3, -1},
        {"format", kRqFormat, 0, 0, 2, 2, status::kFormatStarted},
    };
    for (const Case& c : cases) {
        uint8_t reply[64] = {};
        const UrbResult r = m_host->Vendor(true, c.request, c.value, c.index, reply, c.asked);
        EXPECT_EQ(r.status, STATUS_SUCCESS) << c.what;
        EXPECT_EQ(r.transferred, c.expectedLength) << c.what;
        // Only the first little-endian word is compared, and only where the table fixes it.
        if (c.expectedWord >= 0) {
            EXPECT_EQ(GetLe16(reply), c.expectedWord) << c.what;
        }
        if (c.request == kRqReadPage) { // the page follows on 0x81
            uint8_t page[528];
            // Reading the page off here leaves nothing waiting on bulk IN for the cases after it.
            EXPECT_EQ(m_host->Bulk(kEpBulkIn, page, 528).transferred, 528u);
        }
    }
    const char name[] = "A.WAV";
    // A plain name is taken; one with a wildcard stalls.
    EXPECT_EQ(m_host->Vendor(false, kRqSetName, 0, 0, const_cast<char*>(name), 5).status, STATUS_SUCCESS);
    EXPECT_EQ(m_host->Vendor(false, kRqSetName, 0, 0, const_cast<char*>("A*.WAV"), 6).usbd,
              USBD_STATUS_STALL_PID);
    // The range request has no data stage; with index 4 its 4 bytes come on bulk IN.
    EXPECT_EQ(m_host->Vendor(false, kRqReadRange, 0, 4, nullptr, 0).status, STATUS_SUCCESS);
    uint8_t range[4];
    EXPECT_EQ(m_host->Bulk(kEpBulkIn, range, 4).transferred, 4u);
}

TEST_F(UsbBus, FileInPacketsWithAShortLastPacketReadsBackIdentical) {
    Configure();
    // Each size takes another path through WriteFile: 0 sends only an empty transfer, 64 a whole
    // packet then an empty one, 100 a packet and a 36-byte rest, 16385 one full chunk and a 1-byte
    // rest, 100000 several chunks. Reading back in 4096-byte pieces splits the file differently
    // from the write.
    for (size_t size : {size_t(0), size_t(64), size_t(100), size_t(16385), size_t(100000)}) {
        const auto data = Bytes(size, uint32_t(size));
        std::string name = "F"; // appended: GCC 12 misreads "F" + std::string at -O3
        name += std::to_string(size) + ".WAV";
        ASSERT_EQ(WriteFile(name, data), 0) << size;
        EXPECT_EQ(ReadFile(name, 4096), data) << size;
        m_host->Vendor(false, kRqSetName, 0, 0, const_cast<char*>(name.data()), ULONG(name.size()));
        // Deleting the file returns the card to its earlier state before the next size.
        EXPECT_EQ(m_host->VendorWord(kRqDeleteFile), 0);
    }
}

// Where and when a URB's completion routine ran.
struct WatchedUrb {
    URB urb{};
    KEVENT event;
    PIRP irp = nullptr;
    NTSTATUS dispatched = STATUS_SUCCESS;
    // Set by the submitter after IoCallDriver returns and read by the completion, which may run on
    // the bus thread, hence atomic.
    std::atomic<bool> submitReturned{false};
    KIRQL irql = PASSIVE_LEVEL;
    std::thread::id thread;
    bool beforeSubmitReturned = false;
    // Position among all completions, from g_completionOrder; the counter is never reset, so only
    // comparisons within one test mean anything.
    int order = 0;
};

std::atomic<int> g_completionOrder{0};

NTSTATUS NoteCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
    auto* w = static_cast<WatchedUrb*>(context);
    // Records where the completion ran and wakes the waiter; STATUS_MORE_PROCESSING_REQUIRED stops
    // completion here, so the IRP from IoAllocateIrp stays the test's to free in WaitWatched.
    w->irql = KeGetCurrentIrql();
    w->thread = std::this_thread::get_id();
    w->beforeSubmitReturned = !w->submitReturned.load();
    w->order = ++g_completionOrder;
    KeSetEvent(&w->event, 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends w.urb; `routine` (NoteCompletion unless another is given) completes it.
void StartWatched(PDEVICE_OBJECT pdo, WatchedUrb& w, PIO_COMPLETION_ROUTINE routine = NoteCompletion,
                  PVOID context = nullptr) {
    KeInitializeEvent(&w.event, NotificationEvent, FALSE);
    w.irp = IoAllocateIrp(CCHAR(pdo->StackSize + 1), FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(w.irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    // The URB rides in Argument1 of the next stack location, where IOCTL_INTERNAL_USB_SUBMIT_URB
    // expects it.
    next->Parameters.Others.Argument1 = &w.urb;
    // The routine is asked for on success, error and cancel alike, so it runs however the URB
    // ends; context defaults to w.
    IoSetCompletionRoutine(w.irp, routine, context ? context : &w, TRUE, TRUE, TRUE);
    w.dispatched = IoCallDriver(pdo, w.irp);
    // Set only after IoCallDriver returns, so a completion that ran inside it saw false.
    w.submitReturned = true;
}

// The unit's two-byte status word, as the driver asks for it.
URB StatusWordUrb(uint8_t* word) {
    URB urb;
    // A vendor device IN request for kRqGetStatus with two bytes into word, short transfers
    // accepted; word must stay valid until the URB completes.
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, kRqGetStatus, 0, 0, word,
                          nullptr, 2, nullptr);
    return urb;
}

void WaitWatched(WatchedUrb& w) {
    // With no time-out this returns only once the completion routine has run.
    KeWaitForSingleObject(&w.event, Executive, KernelMode, FALSE, nullptr);
    IoFreeIrp(w.irp);
}

// Completions always run at DISPATCH_LEVEL and the IRP is always returned
// pending. An idle port answers on the submitter's thread before IoCallDriver
// returns; on request, or when the bus thread has to wait (a NAK), they run
// on the bus thread.
TEST_F(UsbBus, CompletionsRunAtDispatchLevelOnTheSubmitterOrTheBusThread) {
    struct Case {
        const char* what;
        bool busThreadOnly;
        bool bulkAfterNak;
        bool onSubmitter;
    };
    const Case cases[] = {
        {"an idle port answers at once", false, false, true},
        {"a NAK leaves the rest to the bus thread", false, true, false},
        {"bus thread only", true, false, false},
        {"bus thread only, after a NAK", true, true, false},
    };
    Configure();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set for each case, since the child lasts for the whole test.
        m_child->SetCompletionsOnBusThreadOnly(c.busThreadOnly);
        WatchedUrb w;
        uint8_t buffer[528];
        if (c.bulkAfterNak) {
            // The page request leaves 528 bytes waiting on bulk IN; five NAKs injected there make
            // the first tries fail, so the transfer has to wait for the bus thread.
            m_host->Vendor(true, kRqReadPage, 0, 0, buffer, 2);
            m_child->InjectNak(kEpBulkIn, 5);
            w.urb = m_host->BulkUrb(kEpBulkIn, buffer, 528);
        } else {
            w.urb = StatusWordUrb(buffer);
        }
        StartWatched(m_host->Pdo(), w);
        // The IRP is returned pending even when its completion has already run.
        EXPECT_EQ(w.dispatched, STATUS_PENDING);
        // The DISPATCH_LEVEL of an inline completion does not carry back to the caller.
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        WaitWatched(w);
        EXPECT_EQ(w.irql, DISPATCH_LEVEL);
        EXPECT_EQ(w.urb.UrbHeader.Status, USBD_STATUS_SUCCESS);
        EXPECT_EQ(w.thread == std::this_thread::get_id(), c.onSubmitter);
        if (c.onSubmitter) {
            EXPECT_TRUE(w.beforeSubmitReturned); // on the bus thread it may be either
        }
        if (c.bulkAfterNak) {
            // The length written back shows the whole page came through.
            EXPECT_EQ(w.urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 528u);
        }
    }
}

// A completion that submits again is answered at once only a few levels
// deep on one thread; the rest of the chain goes through the bus thread, so
// a long chain cannot grow the submitter's stack without bound.
struct ChainedUrbs {
    PDEVICE_OBJECT pdo = nullptr;
    WatchedUrb links[10];
    uint8_t words[10][2] = {};
    // Links started so far; each link starts only from the completion of the one before, so
    // started-1 names the link whose completion is running.
    int started = 0;
};

void StartNextLink(ChainedUrbs& chain);

NTSTATUS LinkDone(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto* chain = static_cast<ChainedUrbs*>(context);
    // Taken before the next link starts, which moves started on.
    WatchedUrb& w = chain->links[chain->started - 1];
    // The next link is sent from inside this completion, so an inline answer nests one level
    // deeper on the submitter's stack.
    if (chain->started < int(std::size(chain->links)))
        StartNextLink(*chain);
    // This link's completion is recorded after the next link started, so an inline inner link gets
    // an earlier order than its outer one.
    return NoteCompletion(device, irp, &w);
}

void StartNextLink(ChainedUrbs& chain) {
    // Claims index i and advances started before sending, so the completion sees the new count.
    const int i = chain.started++;
    WatchedUrb& w = chain.links[i];
    w.urb = StatusWordUrb(chain.words[i]);
    StartWatched(chain.pdo, w, LinkDone, &chain);
}

TEST_F(UsbBus, CompletionsThatSubmitAgainAreAnsweredAtOnceOnlyAFewLevelsDeep) {
    Configure();
    m_child->SetCompletionsOnBusThreadOnly(false);
    ChainedUrbs chain;
    chain.pdo = m_host->Pdo();
    StartNextLink(chain);
    // Waiting on the links in order also frees each IRP.
    for (WatchedUrb& w : chain.links)
        WaitWatched(w);
    int onSubmitter = 0;
    for (size_t i = 0; i < std::size(chain.links); ++i) {
        SCOPED_TRACE(i);
        const WatchedUrb& w = chain.links[i];
        EXPECT_EQ(w.dispatched, STATUS_PENDING);
        EXPECT_EQ(w.irql, DISPATCH_LEVEL);
        EXPECT_EQ(w.urb.UrbHeader.Status, USBD_STATUS_SUCCESS);
        // Inline links must form an unbroken run from the first; a link on the submitter's thread
        // after one on the bus thread fails here.
        if (w.thread == std::this_thread::get_id()) {
            EXPECT_EQ(onSubmitter, int(i)) << "only the first links run on the submitter";
            ++onSubmitter;
        }
    }
    // Four levels are answered inline; the other six go through the bus thread.
    EXPECT_EQ(onSubmitter, 4);
}

// What the bus thread holds is never overtaken: a transfer queued behind one
// the unit NAKs (it has nothing to send yet) waits for the bus thread, and
// once the unit has data the two complete in order.
TEST_F(UsbBus, NothingOvertakesWhatTheBusThreadHolds) {
    Configure();
    uint8_t page[528];
    WatchedUrb held, behind;
    // Nothing waits on bulk IN yet, so the unit NAKs held and the bus thread keeps it; behind
    // queues after it.
    held.urb = m_host->BulkUrb(kEpBulkIn, page, 264);
    behind.urb = m_host->BulkUrb(kEpBulkIn, page + 264, 264);
    StartWatched(m_host->Pdo(), held);
    StartWatched(m_host->Pdo(), behind);
    // behind has not completed while held waits.
    EXPECT_EQ(KeReadStateEvent(&behind.event), 0);
    uint8_t word[2];
    // The page puts 528 bytes on bulk IN: held takes the first 264, behind the next 264.
    m_host->Vendor(true, kRqReadPage, 0, 0, word, 2);
    WaitWatched(held);
    WaitWatched(behind);
    EXPECT_NE(held.thread, std::this_thread::get_id());
    EXPECT_NE(behind.thread, std::this_thread::get_id());
    EXPECT_LT(held.order, behind.order);
    EXPECT_EQ(held.urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 264u);
    EXPECT_EQ(behind.urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 264u);
}

TEST_F(UsbBus, StalledPipeStaysHaltedUntilReset) {
    Configure();
    // The next transfer on bulk IN stalls.
    m_child->InjectStall(kEpBulkIn);
    uint8_t buf[528];
    m_host->Vendor(true, kRqReadPage, 0, 0, buf, 2);
    UrbResult r = m_host->Bulk(kEpBulkIn, buf, 528);
    EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(r.usbd, USBD_STATUS_STALL_PID);
    // Once halted, the pipe fails transfers with ENDPOINT_HALTED until RESET_PIPE clears it.
    r = m_host->Bulk(kEpBulkIn, buf, 528);
    EXPECT_EQ(r.usbd, USBD_STATUS_ENDPOINT_HALTED);
    EXPECT_EQ(m_host->PipeRequest(URB_FUNCTION_RESET_PIPE, kEpBulkIn).status, STATUS_SUCCESS);
    m_host->Vendor(true, kRqReadPage, 0, 0, buf, 2);
    r = m_host->Bulk(kEpBulkIn, buf, 528);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.transferred, 528u);
}

TEST_F(UsbBus, InjectedShortAndZeroLengthPacketsEndTheTransfer) {
    Configure();
    uint8_t buf[528];
    // The injected short packet ends the IN transfer early with success: 100 of 528 bytes.
    m_child->InjectShortPacket(kEpBulkIn, 100);
    m_host->Vendor(true, kRqReadPage, 0, 0, buf, 2);
    UrbResult r = m_host->Bulk(kEpBulkIn, buf, 528);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.transferred, 100u);
    m_host->PipeRequest(URB_FUNCTION_RESET_PIPE, kEpBulkIn); // drops the rest of the page
    // A zero-length packet ends the next transfer with nothing moved.
    m_child->InjectShortPacket(kEpBulkIn, 0);
    m_host->Vendor(true, kRqReadPage, 0, 0, buf, 2);
    r = m_host->Bulk(kEpBulkIn, buf, 528);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.transferred, 0u);
}

TEST_F(UsbBus, NakHoldsATransferForSomeFrames) {
    Configure();
    uint8_t buf[528];
    m_host->Vendor(true, kRqReadPage, 0, 0, buf, 2);
    // The frame counter is read before the NAKs so the held frames are counted; the transfer still
    // completes whole.
    const uint64_t before = m_child->FrameNumber();
    m_child->InjectNak(kEpBulkIn, 50);
    const UrbResult r = m_host->Bulk(kEpBulkIn, buf, 528);
    EXPECT_EQ(r.transferred, 528u);
    EXPECT_GE(m_child->FrameNumber() - before, 50u);
}

TEST_F(UsbBus, ANakStormFromAByteOnHoldsEveryDataPipeThenTrafficGoesOn) {
    Configure();
    const auto data = Bytes(40000, 11);
    // From the 20000th data byte on, every data pipe NAKs for 3000 frames; the 40000-byte write
    // still succeeds, only later, and the read afterwards sees no second storm.
    m_child->NakDataAfterBytes(20000, 3000); // in the middle of the write
    const uint64_t before = m_child->FrameNumber();
    ASSERT_EQ(WriteFile("A.WAV", data), 0);
    EXPECT_GE(m_child->FrameNumber() - before, 3000u);
    const uint64_t afterWrite = m_child->FrameNumber();
    EXPECT_EQ(ReadFile("A.WAV"), data);
    EXPECT_LT(m_child->FrameNumber() - afterWrite, 3000u) << "the storm is over";
}

TEST_F(UsbBus, AbortAndCancelEndWaitingTransfers) {
    Configure();
    uint8_t txd[64], in[64];
    auto interrupt = m_host->Start(m_host->BulkUrb(kEpTxd, txd, 64)); // never carries data
    auto read = m_host->Start(m_host->BulkUrb(kEpBulkIn, in, 64));    // nothing to read
    EXPECT_EQ(interrupt->dispatched, STATUS_PENDING);
    EXPECT_FALSE(UsbTestHost::Done(*interrupt));
    // Aborting the interrupt pipe ends only its waiting transfer, with STATUS_CANCELLED and
    // USBD_STATUS_CANCELED; the read on bulk IN stays pending.
    EXPECT_EQ(m_host->PipeRequest(URB_FUNCTION_ABORT_PIPE, kEpTxd).status, STATUS_SUCCESS);
    UrbResult r = UsbTestHost::Wait(*interrupt);
    EXPECT_EQ(r.status, STATUS_CANCELLED);
    EXPECT_EQ(r.usbd, USBD_STATUS_CANCELED);
    EXPECT_FALSE(UsbTestHost::Done(*read));
    // Cancelling the IRP itself ends the other.
    IoCancelIrp(read->irp);
    r = UsbTestHost::Wait(*read);
    EXPECT_EQ(r.status, STATUS_CANCELLED);
}

TEST_F(UsbBus, ARequestCancelledBeforeItReachesTheBusEndsCancelled) {
    Configure();
    uint8_t in[64];
    URB urb = m_host->BulkUrb(kEpBulkIn, in, 64);
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // Built with an event and an IO_STATUS_BLOCK, the IRP reports through iosb whether it
    // completes inline or later; nothing is waiting to be read on bulk IN.
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, m_host->Pdo(), nullptr, 0,
                                             nullptr, 0, TRUE, &event, &iosb);
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &urb;
    // IoCancelIrp still sets the IRP's Cancel flag, so the request ends cancelled once submitted.
    EXPECT_FALSE(IoCancelIrp(irp)); // no cancel routine yet
    if (IoCallDriver(m_host->Pdo(), irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(iosb.Status, STATUS_CANCELLED);
    // The pipe goes on working.
    uint8_t page[528];
    m_host->Vendor(true, kRqReadPage, 0, 0, page, 2);
    EXPECT_EQ(m_host->Bulk(kEpBulkIn, page, 528).transferred, 528u);
}

TEST_F(UsbBus, UnplugMidTransferFailsWhatIsPendingAndWhatComesAfter) {
    Configure();
    std::promise<void> handlerRan;
    // The promise lets the test wait until the handler has run, on whatever thread calls it.
    m_child->SetDisconnectHandler([&] { handlerRan.set_value(); });
    m_host->Vendor(false, kRqSetName, 0, 0, const_cast<char*>("BIG.WAV"), 7);
    ASSERT_EQ(m_host->VendorWord(kRqOpenWrite), 0);
    uint8_t txd[64];
    auto interrupt = m_host->Start(m_host->BulkUrb(kEpTxd, txd, 64));
    // After 1000 more bytes the unit disconnects, partway through the 16384-byte write.
    m_child->DisconnectAfterBytes(1000);
    auto data = Bytes(16384, 1);
    UrbResult r = m_host->Bulk(kEpBulkOut, data.data(), 16384);
    EXPECT_EQ(r.status, STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(r.usbd, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(UsbTestHost::Wait(*interrupt).usbd, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(m_host->Vendor(true, kRqGetStatus, 0, 0, txd, 2).status, STATUS_NO_SUCH_DEVICE);
    // Preset to 0xFF so a 0 read back proves the port status was written: neither connected nor
    // enabled.
    ULONG port = 0xFF;
    auto p = m_host->Start(URB{}, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port);
    UsbTestHost::Wait(*p);
    EXPECT_EQ(port, 0u);
    // The card is examined only once the disconnect handler has run.
    handlerRan.get_future().wait();
    // The unit never saw the end of the file: nothing of it is on the card.
    USB_DEFAULT_PIPE_SETUP_PACKET slot{0xC0, kRqGetSlotEntry, 0, 0, 32};
    uint8_t reply[32];
    uint16_t n = 0;
    // Control goes straight to the unit, not through the disconnected bus; slot 0 answers with
    // only the two-byte empty status.
    m_unit->Control(slot, reply, &n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(GetLe16(reply), status::kSlotEmpty);
}

TEST_F(UsbBus, PortStatusAndResetKeepTheConfiguration) {
    Configure();
    ULONG port = 0;
    auto p = m_host->Start(URB{}, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port);
    EXPECT_EQ(UsbTestHost::Wait(*p).status, STATUS_SUCCESS);
    // A configured unit's port is connected and enabled.
    EXPECT_EQ(port, ULONG(USBD_PORT_CONNECTED | USBD_PORT_ENABLED));
    p = m_host->Start(URB{}, IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
    EXPECT_EQ(UsbTestHost::Wait(*p).status, STATUS_SUCCESS);
    uint8_t buf[528];
    // After the port reset, vendor requests and bulk transfers work without a new
    // SELECT_CONFIGURATION.
    EXPECT_EQ(m_host->VendorWord(kRqReadPage), 0);
    EXPECT_EQ(m_host->Bulk(kEpBulkIn, buf, 528).transferred, 528u);
}

TEST_F(UsbBus, BadRequestsAreRefusedAtOnce) {
    Configure();
    URB urb{};
    // An unknown URB function is refused before it reaches a pipe.
    urb.UrbHeader.Function = 0x7777;
    urb.UrbHeader.Length = sizeof(_URB_HEADER);
    UrbResult r = m_host->Submit(urb);
    EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(r.usbd, USBD_STATUS_INVALID_URB_FUNCTION);
    uint8_t buf[64];
    URB bulk = m_host->BulkUrb(kEpBulkIn, buf, 64);
    // A pointer that SELECT_CONFIGURATION never handed out is not a pipe handle.
    bulk.UrbBulkOrInterruptTransfer.PipeHandle = &bulk;
    EXPECT_EQ(m_host->Submit(bulk).usbd, USBD_STATUS_INVALID_PIPE_HANDLE);
    bulk = m_host->BulkUrb(kEpBulkOut, buf, 64);
    bulk.UrbBulkOrInterruptTransfer.TransferFlags |= USBD_TRANSFER_DIRECTION_IN; // against the endpoint
    EXPECT_EQ(m_host->Submit(bulk).status, STATUS_INVALID_PARAMETER);
    // An unknown internal control code is answered STATUS_NOT_SUPPORTED through the asynchronous
    // path.
    auto p = m_host->Start(URB{}, 0x12345678, nullptr);
    EXPECT_EQ(UsbTestHost::Wait(*p).status, STATUS_NOT_SUPPORTED);
}

TEST_F(UsbBus, FullSpeedTimingCarriesNineteenPacketsAFrame) {
    Configure();
    m_child->SetFullSpeedTiming(true);
    m_host->Vendor(false, kRqSetName, 0, 0, const_cast<char*>("T.WAV"), 5);
    ASSERT_EQ(m_host->VendorWord(kRqOpenWrite), 0);
    // Nineteen 64-byte packets fill one full-speed frame, so 24320 bytes need 20 data frames.
    auto data = Bytes(64 * 19 * 20, 2); // 20 frames' worth
    const uint64_t before = m_child->DataFrames();
    EXPECT_EQ(m_host->Bulk(kEpBulkOut, data.data(), ULONG(data.size())).status, STATUS_SUCCESS);
    // Counted are the frames the packets went in, not the wall clock's:
    // a test thread held off the processor before it submits adds idle
    // frames, not data frames. The first frame may have begun before the
    // transfer arrived.
    const uint64_t frames = m_child->DataFrames() - before;
    EXPECT_GE(frames, 20u);
    EXPECT_LE(frames, 21u);
}

} // namespace
} // namespace qv70::usb::test
