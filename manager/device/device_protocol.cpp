/*
 * Runs short request sequences with a unit through the device object. Each public function builds
 * a UnitSession, which opens the unit by index and closes it when it goes out of scope, so nothing
 * stays open between calls. ReadUnitIdentity reads the operating status, retrying while the unit
 * is stopping, takes the model from the status's high byte, then asks for the unit number and
 * optionally the firmware version. IdentifyUnit then sends the model's playback routing in a
 * second, separate open.
 */
#include "device_protocol.h"

#include "panel_content.h"

#include <chrono>
#include <iterator>
#include <thread>

namespace qv70 {
namespace {

// Holds the unit open for one sequence; closes it on every way out.
class UnitSession {
public:
    UnitSession(IQv70UsbDevice& device, DWORD deviceIndex)
        : m_device(device), m_open(device.Open(deviceIndex)) {}
    // Close is called only after a successful Open.
    ~UnitSession() {
        if (m_open)
            m_device.Close();
    }
    // A copy would close the same unit a second time.
    UnitSession(const UnitSession&) = delete;
    UnitSession& operator=(const UnitSession&) = delete;

    bool IsOpen() const { return m_open; }
    IQv70UsbDevice* operator->() const { return &m_device; }

private:
    IQv70UsbDevice& m_device;
    bool m_open;
};

std::optional<WORD> CommandReply(const UnitSession& unit, WORD command) {
    WORD reply = 0;
    if (!unit->SendCommand(command, &reply))
        return std::nullopt;
    return reply;
}

} // namespace

// A code at or past the end of kModelTexts gives nullptr instead of reading out of range.
const char* ModelNameForCode(std::uint8_t code) {
    // The texts are literals, so their data is NUL-terminated.
    return code < kModelTexts.size() ? kModelTexts[code].data() : nullptr;
}

bool IsUnitReachable(IQv70UsbDevice& device, DWORD deviceIndex) {
    // The temporary session opens and closes the unit within this one expression.
    return UnitSession(device, deviceIndex).IsOpen();
}

void SleepForReal(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

WORD ReadOperatingStatus(IQv70UsbDevice& device, const SleepMs& sleep) {
    // Without the selection the status word is some other register (the last
    // result, often 0, which would read as model code 0): no answer.
    auto read = [&device] {
        // Its result is ignored; only a failed selection makes the read fail.
        device.SendCommand(kCmdLeaveTest, nullptr);
        if (!device.SendCommand(kCmdSelectOperating, nullptr))
            return kQv70StatusFailed;
        return device.GetStatus();
    };
    WORD status = read();
    // A unit that answers 0x0080 every time gets one read plus 4 retries 200 ms apart: 5 reads,
    // 800 ms of waiting, and 0x0080 is still returned.
    for (int retry = 0; retry < kStoppingRetries && status == kStatusStopping; ++retry) {
        sleep(kStoppingRetryMs);
        status = read();
    }
    return status;
}

std::optional<UnitIdentity> ReadUnitIdentity(IQv70UsbDevice& device, DWORD deviceIndex, const SleepMs& sleep,
                                             bool withFirmware) {
    UnitSession unit(device, deviceIndex);
    if (!unit.IsOpen())
        return std::nullopt;
    UnitIdentity identity;
    identity.status = ReadOperatingStatus(device, sleep);
    // A unit still stopping (0x0080, whose high byte would read as model
    // code 0) or one that did not answer names no model.
    if (identity.StatusNamesACode()) {
        // For example, status 0x0412 gives code 4; modelCode stays 0xFF when no text exists for
        // the code.
        identity.modelName = ModelNameForCode(ModelCodeFromStatus(identity.status));
        if (identity.modelName)
            identity.modelCode = ModelCodeFromStatus(identity.status);
    }
    if (const auto reply = CommandReply(unit, kCmdUnitNumber))
        identity.unitNumber = UnitNumberFromReply(*reply);
    if (withFirmware)
        identity.firmwareVersion = CommandReply(unit, kCmdFirmwareVersion);
    return identity;
}

void SendPlayRouting(IQv70UsbDevice& device, DWORD deviceIndex, bool qv70A) {
    UnitSession unit(device, deviceIndex);
    if (unit.IsOpen())
        unit->SendCommand(qv70A ? kCmdPlayRoutingA : kCmdPlayRouting, nullptr);
}

std::optional<UnitIdentity> IdentifyUnit(IQv70UsbDevice& device, DWORD deviceIndex, const SleepMs& sleep) {
    const std::optional<UnitIdentity> identity = ReadUnitIdentity(device, deviceIndex, sleep, true);
    // Sent only when the unit opened; an unknown model gets routing command 0.
    if (identity)
        SendPlayRouting(device, deviceIndex, identity->IsQv70A());
    return identity;
}

std::optional<DWORD> ReadFreeBytes(IQv70UsbDevice& device, DWORD deviceIndex) {
    UnitSession unit(device, deviceIndex);
    DWORD freeBytes = 0;
    // 0xFFFFFFFF means the unit does not know its free space, so it gives nullopt rather than a
    // size.
    if (!unit.IsOpen() || !unit->GetFreeSpace(&freeBytes) || freeBytes == 0xFFFFFFFFu)
        return std::nullopt;
    return freeBytes;
}

bool IsCardPresent(IQv70UsbDevice& device, DWORD deviceIndex) {
    UnitSession unit(device, deviceIndex);
    BYTE mediaId[6] = {};
    return unit.IsOpen() && unit->GetMediaId(mediaId);
}

} // namespace qv70
