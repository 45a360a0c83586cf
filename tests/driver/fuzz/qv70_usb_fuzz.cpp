// Fuzz target of the driver QV70_USB's untrusted inputs: the buffers and
// lengths a caller passes with every control code of the unit's handle, and
// the replies of the unit. The driver is loaded from its module by the
// stand-in PnP manager and serves a simulated unit (16 MB card) behind a
// scripted tap; every request is a real IRP through the stand-in I/O manager.
//
// An input is a sequence of steps, each starting with a byte s (s % 5 picks):
//   0 c li lo [li bytes]  control code c: an index into the unit's and the
//                         generic codes, or past them the next 4 bytes as the
//                         code; input and output lengths (a length byte 0xFF
//                         reads on: 0xFF + 4 x the next byte, up to 1,275)
//   1 r n [n bytes]       the unit's next vendor IN reply: r % 3 = 0 as the
//                         unit answers, 1 a stall, 2 these n bytes
//   2 a n [n bytes]       reopen the handle on the file of that name, for
//                         reading (a % 3 = 0), writing (1) or both (2);
//                         when the open fails, a plain handle again
//   3 n                   read n x 64 bytes on the handle
//   4 li [li bytes]       write those bytes on the handle
// Every input meets the same unit at rest and the same freshly formatted
// card (fuzz_card.h). Checks: no crash and no overrun (sanitizers,
// verifier), no request that never ends (the tap never NAKs), no count
// beyond the caller's buffer.
#include "../../unitsim/fuzz/fuzz_card.h"
#include "io_manager.h"
#include "nt_kernel.h"
#include "pnp_manager.h"
#include "qv70_ioctl.h"
#include "sim_unit.h"
#include "usb_bus_child.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kHardwareId[] = "USB\\VID_1209&PID_0001";
constexpr uint8_t kVendorIn = 0xC0;
constexpr int kMostSteps = 48;

// The unit's codes, then the generic USB codes every handle of the driver takes.
constexpr uint32_t kCodes[] = {
    IOCTL_QV70_COMMAND,        IOCTL_QV70_GET_SLOT_ENTRY, IOCTL_QV70_DELETE_FILE,
    IOCTL_QV70_END_WRITE,      IOCTL_QV70_GET_FILE_SIZE,  IOCTL_QV70_SELECT_PLAY_FILE,
    IOCTL_QV70_GET_FREE_SPACE, IOCTL_QV70_GET_STATUS,     IOCTL_QV70_SET_MODE,
    IOCTL_QV70_READ_RANGE,     IOCTL_QV70_READ_PAGE,      IOCTL_QV70_WRITE_PAGE_ALT,
    IOCTL_QV70_ERASE_BLOCK,    IOCTL_QV70_GET_MEDIA_ID,   IOCTL_QV70_WRITE_PAGE,
    IOCTL_QV70_FORMAT,         0x220404 /* reset port */, 0x220408 /* reset pipe */,
    0x22040C /* vendor IN */,  0x220410 /* vendor OUT */, 0x220414 /* device descriptor */,
    0x220418 /* abort pipe */,
};
constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Done() const { return m_at >= m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t Dword() { return Byte() | Byte() << 8 | Byte() << 16 | uint32_t(Byte()) << 24; }
    uint32_t Length() {
        const uint32_t n = Byte();
        return n == 0xFF ? n + 4u * Byte() : n;
    }
    // n bytes, zeros past the end of the input.
    std::vector<uint8_t> Bytes(size_t n) {
        std::vector<uint8_t> bytes(n, 0);
        for (size_t i = 0; i < n && !Done(); ++i)
            bytes[i] = Byte();
        return bytes;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

enum class ReplyMode : uint8_t { AsTheUnit, Stall, Bytes };
struct Reply {
    ReplyMode mode;
    std::vector<uint8_t> bytes;
};

// Between the bus and the simulated unit: vendor IN replies as scripted, and
// a NAK becomes a stall, so that no request waits for ever.
struct ScriptedTap {
    UsbUnit inner;
    std::mutex lock;
    std::deque<Reply> replies;

    static UsbHandshake Stalled(UsbHandshake hs) {
        return hs == UsbHandshake::Nak ? UsbHandshake::Stall : hs;
    }

    static UsbHandshake Control(void* context, const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                                uint16_t* transferred) {
        auto* tap = static_cast<ScriptedTap*>(context);
        std::lock_guard guard(tap->lock);
        if (setup.bmRequestType == kVendorIn && !tap->replies.empty()) {
            const Reply reply = std::move(tap->replies.front());
            tap->replies.pop_front();
            if (reply.mode == ReplyMode::Stall)
                return UsbHandshake::Stall;
            if (reply.mode == ReplyMode::Bytes) {
                *transferred = uint16_t(std::min<size_t>(setup.wLength, reply.bytes.size()));
                if (*transferred)
                    std::memcpy(data, reply.bytes.data(), *transferred);
                return UsbHandshake::Ack;
            }
        }
        return Stalled(tap->inner.ops->Control(tap->inner.context, setup, data, transferred));
    }
    static UsbHandshake DataOut(void* context, uint8_t endpoint, const uint8_t* data, uint32_t length,
                                uint32_t* accepted) {
        auto* tap = static_cast<ScriptedTap*>(context);
        return Stalled(tap->inner.ops->DataOut(tap->inner.context, endpoint, data, length, accepted));
    }
    static UsbHandshake DataIn(void* context, uint8_t endpoint, uint8_t* data, uint32_t length,
                               uint32_t* transferred) {
        auto* tap = static_cast<ScriptedTap*>(context);
        return Stalled(tap->inner.ops->DataIn(tap->inner.context, endpoint, data, length, transferred));
    }
    static void BusReset(void* context) {
        auto* tap = static_cast<ScriptedTap*>(context);
        tap->inner.ops->BusReset(tap->inner.context);
    }
};

const UsbUnitOps kScriptedOps = {"scripted", ScriptedTap::Control, ScriptedTap::DataOut, ScriptedTap::DataIn,
                                 ScriptedTap::BusReset};

[[noreturn]] void Fail(const char* what, unsigned long a = 0, unsigned long b = 0) {
    std::fprintf(stderr, "qv70_usb_fuzz: %s (%lu, %lu)\n", what, a, b);
    std::abort();
}

// The kernel with the driver started on one scripted unit, for the whole run.
class Stage {
public:
    Stage() {
        qv70::unitsim::UnitConfig config;
        config.cardPath = m_card.Path();
        config.sizeMb = 16;
        std::shared_ptr<qv70::unitsim::SimUnit> unit = qv70::unitsim::SimUnit::Create(config);
        unit->SetClock(qv70::fuzz::SteppingClock());
        m_unit = unit.get();
        m_card.Keep();
        m_tap = std::make_shared<ScriptedTap>();
        m_tap->inner = unit->AsUsbUnit();
        auto owner = std::make_shared<
            std::pair<std::shared_ptr<ScriptedTap>, std::shared_ptr<qv70::unitsim::SimUnit>>>(m_tap, unit);
        NtRegisterDriverForHardwareId(kHardwareId, QV70_USB_MODULE);
        if (!NT_SUCCESS(NtPlugDevice(
                std::make_shared<UsbBusChild>(UsbUnit{&kScriptedOps, m_tap.get()}, owner), &m_id)))
            Fail("the driver did not start");
        const auto paths = NtQueryPresentInterfaces(kQv70DeviceInterfaceClass);
        if (paths.empty())
            Fail("the driver registered no interface");
        m_path = paths.front();
    }
    ~Stage() {
        NtUnplugDevice(m_id);
        NtShutdownKernel();
    }

    void Run(Input& in) {
        m_handle = OpenPlain();
        for (int step = 0; step < kMostSteps && !in.Done(); ++step)
            RunStep(in);
        if (m_handle)
            NtIoClose(m_handle);
        std::lock_guard guard(m_tap->lock); // keeps the bus thread off the unit meanwhile
        m_tap->replies.clear();
        qv70::fuzz::SettleUnit(*m_unit);
        m_card.Restore();
    }

private:
    HANDLE OpenPlain() {
        HANDLE handle = nullptr;
        if (!NT_SUCCESS(NtIoOpen(m_path, GENERIC_READ | GENERIC_WRITE, &handle)))
            Fail("the unit's handle did not open");
        return handle;
    }

    void RunStep(Input& in) {
        switch (in.Byte() % 5) {
        case 0:
            return SendControl(in);
        case 1:
            return ScriptReply(in);
        case 2:
            return Reopen(in);
        case 3:
            return ReadFile(in);
        default:
            return WriteFile(in);
        }
    }

    void SendControl(Input& in) {
        const uint8_t pick = in.Byte();
        const uint32_t code = pick < kCodeCount ? kCodes[pick] : in.Dword();
        const uint32_t inLength = in.Length(), outLength = in.Length();
        const std::vector<uint8_t> input = in.Bytes(inLength);
        // Buffers of exactly the lengths given, so that the sanitizers see any byte beyond them.
        auto output = std::make_unique<uint8_t[]>(outLength ? outLength : 1);
        ULONG returned = 0;
        NtIoControl(m_handle, code, inLength ? input.data() : nullptr, inLength,
                    outLength ? output.get() : nullptr, outLength, &returned);
        if (returned > outLength)
            Fail("control count beyond the output buffer", returned, outLength);
    }

    void ScriptReply(Input& in) {
        Reply reply{ReplyMode(in.Byte() % 3), {}};
        if (reply.mode == ReplyMode::Bytes)
            reply.bytes = in.Bytes(in.Byte());
        std::lock_guard guard(m_tap->lock);
        m_tap->replies.push_back(std::move(reply));
    }

    void Reopen(Input& in) {
        static constexpr ACCESS_MASK kAccess[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
        const ACCESS_MASK access = kAccess[in.Byte() % 3];
        const std::vector<uint8_t> name = in.Bytes(in.Byte());
        NtIoClose(m_handle);
        std::u16string path = m_path + u"\\";
        for (uint8_t c : name)
            path += char16_t(c);
        m_handle = nullptr;
        if (!NT_SUCCESS(NtIoOpen(path, access, &m_handle)))
            m_handle = OpenPlain();
    }

    void ReadFile(Input& in) {
        const ULONG length = 64u * in.Byte();
        auto buffer = std::make_unique<uint8_t[]>(length ? length : 1);
        ULONG read = 0;
        NtIoRead(m_handle, buffer.get(), length, &read);
        if (read > length)
            Fail("read count beyond the buffer", read, length);
    }

    void WriteFile(Input& in) {
        const std::vector<uint8_t> data = in.Bytes(in.Length());
        ULONG written = 0;
        NtIoWrite(m_handle, data.data(), ULONG(data.size()), &written);
        if (written > data.size())
            Fail("write count beyond the data", written, data.size());
    }

    qv70::fuzz::FuzzCard m_card{"qv70-usb-fuzz"};
    qv70::unitsim::SimUnit* m_unit = nullptr; // owned by the plugged device
    std::shared_ptr<ScriptedTap> m_tap;
    NtDeviceId m_id = 0;
    std::u16string m_path;
    HANDLE m_handle = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Stage stage;
    Input in(data, size);
    stage.Run(in);
    return 0;
}
