#include "device_protocol.h"

#include <iterator>

namespace qv70 {
namespace {

// Holds the unit open for one sequence; closes it on every way out.
class UnitSession {
public:
    UnitSession(IQv70UsbDevice& device, DWORD deviceIndex)
        : m_device(device), m_open(device.Open(deviceIndex)) {}
    ~UnitSession() {
        if (m_open)
            m_device.Close();
    }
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

const char* ModelNameForCode(std::uint8_t code) {
    return code < std::size(kModelNames) ? kModelNames[code] : nullptr;
}

bool IsUnitReachable(IQv70UsbDevice& device, DWORD deviceIndex) {
    return UnitSession(device, deviceIndex).IsOpen();
}

std::optional<UnitIdentity> IdentifyUnit(IQv70UsbDevice& device, DWORD deviceIndex) {
    UnitIdentity identity;
    {
        UnitSession unit(device, deviceIndex);
        if (!unit.IsOpen())
            return std::nullopt;
        unit->SendCommand(kCmdLeaveTest, nullptr);
        unit->SendCommand(kCmdSelectOperating, nullptr);
        identity.modelCode = ModelCodeFromStatus(unit->GetStatus());
        identity.modelName = ModelNameForCode(identity.modelCode);
        if (const auto reply = CommandReply(unit, kCmdUnitNumber))
            identity.unitNumber = UnitNumberFromReply(*reply);
        identity.firmwareVersion = CommandReply(unit, kCmdFirmwareVersion);
    }
    UnitSession unit(device, deviceIndex);
    if (unit.IsOpen())
        unit->SendCommand(identity.IsQv70A() ? kCmdPlayRoutingA : kCmdPlayRouting, nullptr);
    return identity;
}

std::optional<DWORD> ReadFreeBytes(IQv70UsbDevice& device, DWORD deviceIndex) {
    UnitSession unit(device, deviceIndex);
    DWORD freeBytes = 0;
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
