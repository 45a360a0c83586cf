// The driver QV70_USB loaded from its module by the stand-in PnP manager,
// serving a simulated unit plugged into the stand-in bus; requests reach it
// as real IRPs through the stand-in I/O manager. The verifier is on: any
// broken kernel rule aborts the test.
//
// Between the bus and the unit sits a tap: it forwards everything, records
// the bulk OUT packets, and can change what the unit reports (a larger OUT
// packet size, a longer or lying configuration descriptor, short replies to
// vendor requests, replies of its own making, a stall after some bytes) to
// reach the driver's fault paths.
#pragma once

#include "io_manager.h"
#include "nt_kernel.h"
#include "pnp_manager.h"
#include "qv70_ioctl.h"
#include "scratch_dir.h"
#include "sim_unit.h"
#include "usb_bus_child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv70::driver::test {

constexpr char kUnitHardwareId[] = "USB\\VID_1209&PID_0001";
constexpr uint8_t kBulkOut = 0x02;

// A reply the tap gives in place of the unit's (the unit still gets the request and acts on it).
struct ScriptedReply {
    UsbHandshake handshake = UsbHandshake::Ack;
    std::vector<uint8_t> bytes;
};

struct TapUnit {
    UsbUnit inner;
    std::mutex lock;
    // Changes to what the unit reports.
    uint16_t outPacketSize = 0;               // 0: as the unit says
    uint32_t configPadTo = 0;                 // pad the configuration descriptor to this many bytes
    uint32_t configClaimsExtra = 0;           // wTotalLength claims this many bytes more than are sent
    std::map<uint8_t, uint16_t> replyLength;  // vendor IN request -> bytes actually sent
    uint64_t stallOutAfter = UINT64_MAX;      // bulk OUT stalls once this many bytes went
    std::map<uint8_t, ScriptedReply> replies; // vendor IN request -> the tap's own answer
    std::atomic<bool> holdBulkIn{false};      // bulk IN NAKs: the unit keeps its data until released
    // Runs before every control request reaches the unit (on the bus thread, without the tap's lock).
    std::function<void(const USB_DEFAULT_PIPE_SETUP_PACKET&)> beforeControl;
    // What went over the wire.
    std::vector<uint32_t> outPackets; // lengths of the bulk OUT transfers the bus ran
    uint64_t outBytes = 0;
    std::vector<uint16_t> configReads; // wLength of each configuration-descriptor read
    std::vector<std::string> names;    // names sent with the set-name request

    static const UsbUnitOps kOps;
    UsbUnit AsUsbUnit() { return {&kOps, this}; }
};

// The bus port with a gate on the driver's side: a bulk IN transfer can be held on the thread that
// passes it down, before the bus has queued it, to force the races of that moment.
class GatedBusChild : public UsbBusChild {
public:
    using UsbBusChild::UsbBusChild;
    NTSTATUS InternalDeviceControl(PDEVICE_OBJECT pdo, PIRP irp) override;

    void HoldNextBulkIn(); // the next bulk IN transfer waits at the gate
    bool WaitUntilHeld();  // false if none arrived within seconds
    void Release();        // lets it (and every later one) through

    // The port status words the hub reports next, one per query; when none is left, the real one.
    void ScriptPortStatus(std::deque<ULONG> words);
    int PortResets();

private:
    NTSTATUS AnswerPortStatus(PIRP irp, std::unique_lock<std::mutex>& guard);

    std::mutex m_gateLock;
    std::condition_variable m_gateChanged;
    bool m_armed = false;
    bool m_holding = false;
    std::deque<ULONG> m_portStatus;
    int m_portResets = 0;
};

struct ControlResult {
    NTSTATUS status;
    ULONG returned;
    std::vector<uint8_t> output;
};

class Qv70UsbDriver : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs the (tapped) unit; returns the start status.
    NTSTATUS Plug();
    void Unplug();
    std::u16string InterfacePath();

    NTSTATUS Open(const std::string& name, ACCESS_MASK access, HANDLE* handle);
    HANDLE OpenControl();
    ControlResult Control(HANDLE handle, ULONG code, const std::vector<uint8_t>& input, ULONG outputLength);
    uint16_t ControlWord(HANDLE handle, ULONG code, const std::vector<uint8_t>& input = {});

    // Writes a file in the given pieces (all through one handle), finishes it and closes.
    NTSTATUS WriteFile(const std::string& name, const std::vector<uint8_t>& data,
                       const std::vector<size_t>& pieces = {});
    // Plugs the unit, writes a file of `size` bytes and opens it already read to
    // its end: the unit has nothing more and NAKs, so the next read waits.
    NTSTATUS OpenReadToTheEnd(size_t size, HANDLE* handle);
    // Reads a whole file back through one handle, in pieces of at most `piece` bytes.
    std::vector<uint8_t> ReadFile(const std::string& name, size_t piece = 16384);

    GatedBusChild& Bus() { return *child; }

    std::unique_ptr<qv70::test::ScratchDir> scratch;
    std::shared_ptr<qv70::unitsim::SimUnit> unit;
    std::shared_ptr<TapUnit> tap;
    std::shared_ptr<GatedBusChild> child;
    NtDeviceId id = 0;
    bool plugged = false;
};

std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 1);
std::vector<uint8_t> Word(uint16_t value);
std::vector<uint8_t> Dword(uint32_t value);
uint16_t WordAt(const std::vector<uint8_t>& bytes, size_t offset);

} // namespace qv70::driver::test
