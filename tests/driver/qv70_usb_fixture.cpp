// The fixture of the QV70_USB tests: the tapped unit, plugging, and helpers
// that open the unit and send requests through the stand-in I/O manager.
#include "qv70_usb_fixture.h"

#include "byte_order.h"

#include <algorithm>
#include <cstring>

namespace qv70::driver::test {

namespace {

// Compared for equality with bmRequestType in TapControl: scripted replies and forced reply
// lengths apply only to requests whose request type is exactly this value, and every other request
// passes through untouched.
constexpr uint8_t kVendorIn = 0xC0;
// The request code whose host-to-device data TapControl records in tap->names.
constexpr uint8_t kSetName = 0xFE;

// Gets back the TapUnit from the context pointer that AsUsbUnit stores next to kOps; the bus
// passes that pointer to each callback below.
TapUnit* Tap(void* context) {
    return static_cast<TapUnit*>(context);
}

// Matches only when bmRequestType is exactly USB_DIR_IN, the request is GET_DESCRIPTOR and the
// high byte of wValue is the configuration type; the low byte (the index) is not looked at, so a
// read of any configuration index counts.
bool IsConfigurationRead(const USB_DEFAULT_PIPE_SETUP_PACKET& setup) {
    return setup.bmRequestType == USB_DIR_IN && setup.bRequest == USB_REQUEST_GET_DESCRIPTOR &&
           setup.wValue >> 8 == USB_CONFIGURATION_DESCRIPTOR_TYPE;
}

// The unit's configuration descriptor, changed as the tap is told.
UsbHandshake ReadConfiguration(TapUnit* tap, const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                               uint16_t* transferred) {
    // Asks the unit for up to 1024 bytes, whatever the driver asked for, so the edits and padding
    // are made on the whole set before it is cut down to the driver's wLength.
    std::vector<uint8_t> full(1024);
    // A copy of the setup with a larger wLength; the driver's own setup keeps its length for the
    // final trim.
    USB_DEFAULT_PIPE_SETUP_PACKET whole = setup;
    whole.wLength = uint16_t(full.size());
    uint16_t n = 0;
    // Only an Ack reply is edited; any other handshake goes back as the unit gave it, and the tap
    // does not set *transferred on that path.
    UsbHandshake hs = tap->inner.ops->Control(tap->inner.context, whole, full.data(), &n);
    if (hs != UsbHandshake::Ack)
        return hs;
    // Drops the unused tail so the walk and the padding see only the bytes the unit sent.
    full.resize(n);
    // Steps from descriptor to descriptor by bLength; it stops when fewer than two bytes are left
    // or a bLength below 2 turns up, because a zero length would never advance.
    for (size_t at = 0; at + 2 <= full.size() && full[at] >= 2; at += full[at]) {
        auto* ep = reinterpret_cast<USB_ENDPOINT_DESCRIPTOR*>(&full[at]);
        // Only the bulk OUT endpoint is rewritten, and only when outPacketSize is nonzero, since 0
        // means the unit's own value stays.
        if (full[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && ep->bEndpointAddress == kBulkOut &&
            tap->outPacketSize)
            ep->wMaxPacketSize = tap->outPacketSize;
    }
    // Appends filler descriptors until configPadTo is reached, each at most 255 bytes because
    // bLength is one byte: from 32 bytes to 600 takes 255, 255 and then 58.
    while (full.size() < tap->configPadTo) {
        size_t pad = std::min<size_t>(255, tap->configPadTo - full.size());
        // A descriptor needs its length and type bytes, so when one byte is left a 2-byte filler
        // goes in and the set ends one byte past configPadTo.
        if (pad < 2)
            pad = 2;
        std::vector<uint8_t> descriptor(pad, 0);
        descriptor[0] = uint8_t(pad);
        descriptor[1] = 0x24; // class-specific: skipped by every parser
        full.insert(full.end(), descriptor.begin(), descriptor.end());
    }
    // Takes the first descriptor as the configuration header and sets wTotalLength to the real
    // size after padding plus configClaimsExtra, so the header can claim bytes that are never
    // sent.
    auto* config = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(full.data());
    config->wTotalLength = uint16_t(full.size() + tap->configClaimsExtra);
    *transferred = uint16_t(std::min<size_t>(setup.wLength, full.size()));
    // The copy was cut to the driver's own wLength: a 9-byte header read gets the first 9 bytes,
    // which carry the edited wTotalLength.
    std::memcpy(data, full.data(), *transferred);
    return UsbHandshake::Ack;
}

// Copies at most wLength bytes of the scripted bytes over what the unit wrote and returns the
// scripted handshake, so a Stall with no bytes reports 0 transferred.
UsbHandshake AnswerScripted(const ScriptedReply& reply, const USB_DEFAULT_PIPE_SETUP_PACKET& setup,
                            uint8_t* data, uint16_t* transferred) {
    *transferred = uint16_t(std::min<size_t>(setup.wLength, reply.bytes.size()));
    // An empty reply skips the copy.
    if (*transferred)
        std::memcpy(data, reply.bytes.data(), *transferred);
    return reply.handshake;
}

// Runs the hook, then under the lock diverts configuration reads, records set-name data, passes
// the request to the unit, and finally lets a scripted reply or a forced length replace the unit's
// answer.
UsbHandshake TapControl(void* context, const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                        uint16_t* transferred) {
    TapUnit* tap = Tap(context);
    // The hook runs before tap->lock is taken, so taking that lock inside the hook does not
    // deadlock.
    if (tap->beforeControl)
        tap->beforeControl(setup);
    // Serialises with TapDataOut and guards the recording vectors and the maps; TapDataIn does not
    // take this lock.
    std::lock_guard guard(tap->lock);
    if (IsConfigurationRead(setup)) {
        // Keeps the wLength of each configuration read in order, so a test can see a short header
        // read followed by a full read.
        tap->configReads.push_back(setup.wLength);
        return ReadConfiguration(tap, setup, data, transferred);
    }
    // Recorded only for host-to-device requests; the name is the wLength bytes of the data stage
    // as they are, with no terminator needed.
    if (setup.bRequest == kSetName && !(setup.bmRequestType & USB_DIR_IN))
        tap->names.emplace_back(reinterpret_cast<const char*>(data), setup.wLength);
    // The unit always gets the request, even when a scripted reply replaces its answer, so its
    // state moves as it would without the tap.
    UsbHandshake hs = tap->inner.ops->Control(tap->inner.context, setup, data, transferred);
    auto scripted = tap->replies.find(setup.bRequest);
    // A scripted reply wins over a replyLength entry for the same request.
    if (setup.bmRequestType == kVendorIn && scripted != tap->replies.end())
        return AnswerScripted(scripted->second, setup, data, transferred);
    auto forced = tap->replyLength.find(setup.bRequest);
    // A forced length only cuts an Ack reply and never lengthens one: the unit sends 4 bytes, the
    // entry says 3, and the driver sees 3.
    if (setup.bmRequestType == kVendorIn && forced != tap->replyLength.end() && hs == UsbHandshake::Ack)
        *transferred = std::min(*transferred, forced->second);
    return hs;
}

UsbHandshake TapDataOut(void* context, uint8_t endpoint, const uint8_t* data, uint32_t length,
                        uint32_t* accepted) {
    TapUnit* tap = Tap(context);
    std::lock_guard guard(tap->lock);
    // Checked before the unit sees the packet: one that would take outBytes past stallOutAfter
    // stalls whole with nothing accepted or counted, e.g. with a limit of 1000, 512 bytes gone and
    // 512 more offered.
    if (endpoint == kBulkOut && tap->outBytes + length > tap->stallOutAfter) {
        *accepted = 0;
        return UsbHandshake::Stall;
    }
    UsbHandshake hs = tap->inner.ops->DataOut(tap->inner.context, endpoint, data, length, accepted);
    if (endpoint == kBulkOut) {
        // outPackets keeps the length the bus offered whatever the handshake, while outBytes adds
        // only what the unit accepted.
        tap->outPackets.push_back(length);
        tap->outBytes += *accepted;
    }
    return hs;
}

UsbHandshake TapDataIn(void* context, uint8_t endpoint, uint8_t* data, uint32_t length,
                       uint32_t* transferred) {
    TapUnit* tap = Tap(context);
    // holdBulkIn is atomic and read without the lock; a NAK with zero bytes leaves the unit's data
    // queued for a later IN.
    if (tap->holdBulkIn) {
        *transferred = 0;
        return UsbHandshake::Nak;
    }
    return tap->inner.ops->DataIn(tap->inner.context, endpoint, data, length, transferred);
}

// The reset goes straight to the unit; the tap's settings and records are kept.
void TapBusReset(void* context) {
    TapUnit* tap = Tap(context);
    tap->inner.ops->BusReset(tap->inner.context);
}

} // namespace

// Sends every callback of the tapped unit through the functions above; AsUsbUnit pairs this table
// with the TapUnit pointer.
const UsbUnitOps TapUnit::kOps = {"tap", TapControl, TapDataOut, TapDataIn, TapBusReset};

// ---- gated bus port ---------------------------------------------------------------------

NTSTATUS GatedBusChild::InternalDeviceControl(PDEVICE_OBJECT pdo, PIRP irp) {
    // Port status and port reset requests are handled under m_gateLock: resets are counted and
    // then passed on, and status queries are answered from the script while it still holds words,
    // otherwise by the base class.
    const ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
    if (code == IOCTL_INTERNAL_USB_GET_PORT_STATUS || code == IOCTL_INTERNAL_USB_RESET_PORT) {
        // A unique_lock, so AnswerPortStatus can unlock it before completing the IRP.
        std::unique_lock guard(m_gateLock);
        if (code == IOCTL_INTERNAL_USB_RESET_PORT)
            ++m_portResets;
        else if (!m_portStatus.empty())
            return AnswerPortStatus(irp, guard);
    }
    // Argument1 is taken as a URB here but dereferenced only when the code is SUBMIT_URB, because
    // the && tests the code first.
    auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    if (code == IOCTL_INTERNAL_USB_SUBMIT_URB &&
        urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER &&
        (urb->UrbBulkOrInterruptTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN)) {
        std::unique_lock guard(m_gateLock);
        // Clearing m_armed before waiting means a single arming holds only one transfer; later
        // ones pass unless HoldNextBulkIn is called again.
        if (m_armed) {
            m_armed = false;
            m_holding = true;
            // Wakes WaitUntilHeld, then blocks this thread, with the lock released while it waits,
            // until Release clears m_holding.
            m_gateChanged.notify_all();
            m_gateChanged.wait(guard, [this] { return !m_holding; });
        }
    }
    // Every request that is not answered from the script, held or not, ends in the base class.
    return UsbBusChild::InternalDeviceControl(pdo, irp);
}

// Writes the next scripted word into the caller's ULONG and completes the IRP here with success,
// so the base class never sees it; the lock is dropped before IoCompleteRequest so completion does
// not run under m_gateLock.
NTSTATUS GatedBusChild::AnswerPortStatus(PIRP irp, std::unique_lock<std::mutex>& guard) {
    *static_cast<PULONG>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1) =
        m_portStatus.front();
    m_portStatus.pop_front();
    guard.unlock();
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Replaces any words left over from an earlier script.
void GatedBusChild::ScriptPortStatus(std::deque<ULONG> words) {
    std::lock_guard guard(m_gateLock);
    m_portStatus = std::move(words);
}

int GatedBusChild::PortResets() {
    std::lock_guard guard(m_gateLock);
    return m_portResets;
}

void GatedBusChild::HoldNextBulkIn() {
    std::lock_guard guard(m_gateLock);
    m_armed = true;
}

// The predicate form also returns true at once when a transfer was already held before the call;
// otherwise it gives up after 10 seconds.
bool GatedBusChild::WaitUntilHeld() {
    std::unique_lock guard(m_gateLock);
    return m_gateChanged.wait_for(guard, std::chrono::seconds(10), [this] { return m_holding; });
}

// Also disarms, so an armed gate that no transfer reached is dropped along with the held one.
void GatedBusChild::Release() {
    std::lock_guard guard(m_gateLock);
    m_armed = false;
    m_holding = false;
    m_gateChanged.notify_all();
}

// ---- fixture --------------------------------------------------------------------------

void Qv70UsbDriver::SetUp() {
    // The scratch directory under QV70_TEST_TMP holds the unit's card image for this test.
    scratch = std::make_unique<qv70::test::ScratchDir>(std::string(QV70_TEST_TMP) + "/driver");
    qv70::unitsim::UnitConfig config;
    config.cardPath = *scratch / "unit.card";
    config.sizeMb = 16;
    unit = qv70::unitsim::SimUnit::Create(config);
    tap = std::make_shared<TapUnit>();
    // The tap wraps the simulated unit's own USB interface, so everything the bus sends the unit
    // goes through the tap.
    tap->inner = unit->AsUsbUnit();
    // The driver module is registered for the unit's hardware id before any Plug, so the PnP
    // manager can load it when the device appears.
    NtRegisterDriverForHardwareId(kUnitHardwareId, QV70_USB_MODULE);
}

// Unplug comes first so the driver sees the removal while the kernel still runs; the child is
// released last.
void Qv70UsbDriver::TearDown() {
    Unplug();
    NtShutdownKernel();
    child.reset();
}

NTSTATUS Qv70UsbDriver::Plug() {
    // The child keeps the tap and the unit alive for as long as the bus holds it.
    auto owner =
        std::make_shared<std::pair<std::shared_ptr<TapUnit>, std::shared_ptr<qv70::unitsim::SimUnit>>>(tap,
                                                                                                       unit);
    // The child is given the tap's interface, not the unit's, so all bus traffic passes the tap.
    child = std::make_shared<GatedBusChild>(tap->AsUsbUnit(), owner);
    NTSTATUS status = NtPlugDevice(child, &id);
    // Set even when the start failed, so TearDown still unplugs a device that was plugged in.
    plugged = true;
    return status;
}

void Qv70UsbDriver::Unplug() {
    if (plugged)
        NtUnplugDevice(id);
    plugged = false;
}

std::u16string Qv70UsbDriver::InterfacePath() {
    // Takes the first present interface of the class; when there is none the empty path makes Open
    // return STATUS_NO_SUCH_DEVICE.
    auto paths = NtQueryPresentInterfaces(kQv70DeviceInterfaceClass);
    return paths.empty() ? std::u16string() : paths.front();
}

NTSTATUS Qv70UsbDriver::OpenReadToTheEnd(size_t size, HANDLE* handle) {
    NTSTATUS status = Plug();
    if (NT_SUCCESS(status))
        status = WriteFile("W.WAV", Pattern(size));
    if (NT_SUCCESS(status))
        status = Open("W.WAV", GENERIC_READ, handle);
    if (!NT_SUCCESS(status))
        return status;
    std::vector<uint8_t> buffer(size);
    ULONG got = 0;
    status = NtIoRead(*handle, buffer.data(), ULONG(size), &got);
    // A read that succeeds with fewer than size bytes is turned into STATUS_UNSUCCESSFUL; on
    // success the handle stays open for the caller.
    return NT_SUCCESS(status) && got != size ? STATUS_UNSUCCESSFUL : status;
}

// An empty name opens the interface itself, which serves as the unit's control handle; otherwise a
// backslash and the name follow, each byte becoming one char16_t of the same value.
NTSTATUS Qv70UsbDriver::Open(const std::string& name, ACCESS_MASK access, HANDLE* handle) {
    std::u16string path = InterfacePath();
    if (path.empty())
        return STATUS_NO_SUCH_DEVICE;
    if (!name.empty()) {
        path += u'\\';
        for (unsigned char c : name)
            path += char16_t(c);
    }
    *handle = nullptr;
    return NtIoOpen(path, access, handle);
}

HANDLE Qv70UsbDriver::OpenControl() {
    HANDLE handle = nullptr;
    // EXPECT rather than ASSERT, so a failed open is recorded and the function still returns,
    // giving null when no interface path was found.
    EXPECT_EQ(Open("", GENERIC_READ | GENERIC_WRITE, &handle), STATUS_SUCCESS);
    return handle;
}

ControlResult Qv70UsbDriver::Control(HANDLE handle, ULONG code, const std::vector<uint8_t>& input,
                                     ULONG outputLength) {
    ControlResult result{};
    // Output is prefilled with 0xEE so bytes the driver did not write can be told apart from real
    // zeros.
    result.output.assign(outputLength, 0xEE);
    // Empty input and zero output length go to the driver as null pointers, which is how the
    // zero-length cases reach it.
    result.status =
        NtIoControl(handle, code, input.empty() ? nullptr : input.data(), ULONG(input.size()),
                    outputLength ? result.output.data() : nullptr, outputLength, &result.returned);
    return result;
}

// Asks for exactly two bytes, expects success with both returned, and reads them low byte first;
// the output is always two bytes long, so WordAt cannot throw here.
uint16_t Qv70UsbDriver::ControlWord(HANDLE handle, ULONG code, const std::vector<uint8_t>& input) {
    ControlResult r = Control(handle, code, input, 2);
    EXPECT_EQ(r.status, STATUS_SUCCESS) << NtStatusName(r.status);
    EXPECT_EQ(r.returned, 2u);
    return WordAt(r.output, 0);
}

NTSTATUS Qv70UsbDriver::WriteFile(const std::string& name, const std::vector<uint8_t>& data,
                                  const std::vector<size_t>& pieces) {
    HANDLE handle = nullptr;
    NTSTATUS status = Open(name, GENERIC_WRITE, &handle);
    if (!NT_SUCCESS(status))
        return status;
    // With no pieces the file goes in one write; otherwise the sizes repeat in turn: 10 bytes with
    // pieces {4} are written as 4, 4 and 2.
    std::vector<size_t> sizes = pieces.empty() ? std::vector<size_t>{data.size()} : pieces;
    size_t at = 0;
    // Stops at the first failure, and a write that took fewer bytes than offered counts as one.
    for (size_t i = 0; NT_SUCCESS(status) && at < data.size(); ++i) {
        size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
        ULONG written = 0;
        status = NtIoWrite(handle, data.data() + at, ULONG(n), &written);
        if (NT_SUCCESS(status) && written != n)
            status = STATUS_UNSUCCESSFUL;
        at += n;
    }
    // END_WRITE is sent only when every piece went; the handle is closed in every case after a
    // successful open.
    if (NT_SUCCESS(status))
        status = Control(handle, IOCTL_QV70_END_WRITE, {}, 0).status;
    NtIoClose(handle);
    return status;
}

std::vector<uint8_t> Qv70UsbDriver::ReadFile(const std::string& name, size_t piece) {
    HANDLE handle = nullptr;
    EXPECT_EQ(Open(name, GENERIC_READ, &handle), STATUS_SUCCESS) << name;
    // A failed open returns an empty vector after EXPECT_EQ has recorded the failure.
    if (!handle)
        return {};
    ControlResult size = Control(handle, IOCTL_QV70_GET_FILE_SIZE, {}, 4);
    EXPECT_EQ(size.status, STATUS_SUCCESS);
    uint32_t total = 0;
    // The four size bytes are copied as a host-order uint32.
    std::memcpy(&total, size.output.data(), 4);
    std::vector<uint8_t> data(total);
    for (size_t at = 0; at < total;) {
        ULONG n = ULONG(std::min(piece, total - at)), got = 0;
        NTSTATUS status = NtIoRead(handle, data.data() + at, n, &got);
        EXPECT_EQ(status, STATUS_SUCCESS) << NtStatusName(status);
        EXPECT_EQ(got, n);
        // Stops at the first error or short read; the unread tail of data stays zero.
        if (status != STATUS_SUCCESS || got != n)
            break;
        at += got;
    }
    NtIoClose(handle);
    return data;
}

// ---- data helpers -----------------------------------------------------------------------

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    // Seed 0 starts the state at 1 instead of 0, a state the xorshift steps below would never
    // leave.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each byte is the low byte of the next state, so the same size and seed always give the
        // same bytes and a read-back can be compared with a fresh call.
        b = uint8_t(x);
    }
    return bytes;
}

std::vector<uint8_t> Word(uint16_t value) {
    // Low byte first: Word(0x0100) is {0x00, 0x01}.
    return {uint8_t(value), uint8_t(value >> 8)};
}

std::vector<uint8_t> Dword(uint32_t value) {
    // Low byte first: Dword(0x10000 + 1000) is {0xE8, 0x03, 0x01, 0x00}.
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

uint16_t WordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    (void)bytes.at(offset + 1); // a reply too short for the word throws, and fails the test
    // Reads the word low byte first, the same order Word writes.
    return GetLe16(bytes.data() + offset);
}

} // namespace qv70::driver::test
