// The command and status sequences of CQVUsb: reachability, modes, play and
// record, identity, free space and slot entries.
#include "cqvusb.h"

#include "device_protocol.h"
#include "device_ref.h"
#include "device_texts.h"
#include "document_texts.h"
#include "ui_port.h"
#include "unit_queries.h"

#include <cstdio>

namespace qv70 {

namespace {

// The unit modes that SetUnitMode sends; stopping is the only one followed by a wait for the
// unit's status.
constexpr WORD kModeStop = 0;
constexpr WORD kModePlay = 1;
constexpr WORD kModeRecord = 2;

// Commands sent with SendCommand: a restart, and the two test-play commands that PlaySlotForTestA
// picks between by its option.
constexpr WORD kCmdRestart = 10;
constexpr WORD kCmdTestPlay = 21;
constexpr WORD kCmdTestPlayOption = 22;

// Model text, compared with the panel's model to pick the QV-70A routing.
constexpr const char kQv70A[] = "QV-70A";

constexpr DWORD kSlotBusyWithTransfer = ERROR_BAD_ARGUMENTS; // 160: leave the row as it is

// Waits on the manager's clock.
SleepMs ClockSleep() {
    // The sleep that the status and identity reads wait with; the clock is looked up through the
    // bound context's UiPort on each call.
    return [](std::uint32_t ms) { CQVUsb::Ui().GetClock().SleepMs(ms); };
}

// Slots beyond the panel's rows are ignored; the sizes become decimal text.
void SetSlotRow(DWORD slot, std::string name, std::uint32_t kilobytes, std::uint32_t seconds) {
    if (slot >= kSlotCount)
        return;
    SlotRow& row = CQVUsb::Context().unitPanel.rows[slot];
    row.fileName = std::move(name);
    row.size = std::to_string(kilobytes);
    row.time = std::to_string(seconds);
}

} // namespace

bool CQVUsb::IsUnitReachable() {
    DeviceRef device;
    return device->Open(Context().deviceIndex);
}

bool CQVUsb::SetUnitMode(WORD mode) {
    DeviceRef device;
    if (!device->Open(Context().deviceIndex))
        return false;
    const bool taken = device->SetMode(mode);
    if (mode == kModeStop)
        ReadOperatingStatus(*device, ClockSleep()); // waits until the unit is idle; not reported
    device->Close();
    return taken;
}

// Records only after the user agrees and when the slot either holds a file or is empty; any other
// answer, or a unit that cannot be opened, does nothing.
void CQVUsb::RecordSlot(WORD slot) {
    if (!AskYesNo(Ui(), std::string(device_text::kStartRecording)))
        return;
    DWORD r;
    {
        DeviceRef device;
        if (!device->Open(Context().deviceIndex))
            return;
        r = device->GetSlotEntry(slot, nullptr);
        device->Close();
    }
    if (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND)
        SetUnitMode(kModeRecord);
}

bool CQVUsb::PlaySlot(int slot) {
    // A negative slot fails without a message.
    if (slot < 0)
        return false;
    const std::string name =
        slot < int(kSlotCount) ? Context().unitPanel.rows[size_t(slot)].fileName : std::string();
    if (IsEmptySlotName(name)) {
        ShowMessage(Ui(), std::string(doc_text::kFileDoesNotExist));
        return false;
    }
    bool selected = false;
    {
        DeviceRef device;
        if (!device->Open(Context().deviceIndex))
            return false;
        selected = device->SelectPlayFile(name.c_str());
        device->Close();
    }
    // The play mode is set only when the unit took the file; a refused file leaves the mode
    // unchanged.
    return selected && SetUnitMode(kModePlay);
}

void CQVUsb::PlaySlotForTest(DWORD slot) {
    {
        DeviceRef device;
        device->Open(Context().deviceIndex);
        // Sends the play-routing command for the model shown on the panel, then plays the slot as
        // PlaySlot does.
        device->SendCommand(Context().unitPanel.model == kQv70A ? kCmdPlayRoutingA : kCmdPlayRouting,
                            nullptr);
        device->Close();
    }
    PlaySlot(int(slot));
}

void CQVUsb::PlaySlotForTestA(DWORD slot, DWORD option) {
    {
        DeviceRef device;
        device->Open(Context().deviceIndex);
        device->SendCommand(option == 1 ? kCmdTestPlayOption : kCmdTestPlay, nullptr);
        device->Close();
    }
    PlaySlot(int(slot));
}

void CQVUsb::RestartBroadcast() {
    DeviceRef device;
    if (device->Open(Context().deviceIndex)) {
        device->SendCommand(kCmdRestart, nullptr);
        device->Close();
    }
}

void CQVUsb::IdentifyUnit() {
    UnitContext& context = Context();
    DeviceRef device;
    const std::optional<UnitIdentity> identity =
        ReadUnitIdentity(*device, context.deviceIndex, ClockSleep(), false);
    if (!identity)
        return;
    // A unit number is stored only for device indexes inside the table of kMaxUnits entries.
    if (identity->unitNumber && context.deviceIndex < kMaxUnits)
        context.unitIds[context.deviceIndex] = *identity->unitNumber;
    if (identity->modelName)
        context.unitPanel.model = identity->modelName;
    // Without a status (still stopping, no answer) the text stays and the
    // flag follows it, so that both route the same way; an unknown code keeps
    // the text too, but is no QV-70A.
    context.unitIsQv70A =
        identity->StatusNamesACode() ? identity->IsQv70A() : context.unitPanel.model == kQv70A;
    SendPlayRouting(*device, context.deviceIndex, context.unitIsQv70A);
}

void CQVUsb::RefreshUnitFreeSpace() {
    DWORD freeBytes = 0;
    bool ok = false;
    {
        DeviceRef device;
        if (device->Open(Context().deviceIndex)) {
            ok = device->GetFreeSpace(&freeBytes);
            device->Close();
        }
    }
    UnitContext& context = Context();
    // 0xFFFFFFFF counts as unknown, like a failed read. For 882000 free bytes the panel shows 861
    // kilobytes (882000 >> 10) and 10 seconds (882000 / 88200).
    if (ok && freeBytes != 0xFFFFFFFF) {
        context.freeKilobytesText = std::to_string(freeBytes >> 10);
        context.freeSecondsText = std::to_string(freeBytes / 88200);
    } else {
        context.freeKilobytesText = "unknown";
        context.freeSecondsText = "unknown";
    }
}

DWORD CQVUsb::GetUnitFreeBytes() {
    DeviceRef device;
    DWORD freeBytes = 0;
    // A unit that cannot be opened or does not answer reads as 0 free bytes, the same as a full
    // card.
    if (!device->Open(Context().deviceIndex) || !device->GetFreeSpace(&freeBytes))
        return 0;
    return freeBytes;
}

int CQVUsb::ReadSlotEntry(DWORD slot) {
    BYTE entry[32] = {};
    DWORD r;
    {
        DeviceRef device;
        if (!device->Open(Context().deviceIndex))
            return 0;
        r = device->GetSlotEntry(WORD(slot), entry);
        device->Close();
    }
    // Only a real failure reaches the user. A found entry fills the row, and a missing file shows
    // the no-file name with zero size and time.
    switch (r) {
    case ERROR_SUCCESS: {
        const std::uint32_t size = SizeOfEntry(entry);
        SetSlotRow(slot, DisplayNameOfEntry(entry), KilobytesFromBytes(size), SecondsFromBytes(size));
        return 1;
    }
    case ERROR_FILE_NOT_FOUND:
        SetSlotRow(slot, std::string(kNoFileName), 0, 0);
        return 1;
    case kSlotBusyWithTransfer:
        return 1;
    default:
        ShowMessage(Ui(), std::string(SlotAnswerMessage(r)));
        return r == ERROR_BUSY ? 16 : 17;
    }
}

BYTE CQVUsb::GetMediaCode(BYTE* flag) {
    DeviceRef device;
    if (!device->Open(Context().deviceIndex))
        return 0;
    BYTE id[6] = {}; // a failed request leaves no stale bytes behind
    const bool ok = device->GetMediaId(id);
    device->Close();
    // The flag comes from the first identity byte and the code from the second; both are 0 after a
    // failed read.
    if (flag)
        *flag = ok ? id[0] : 0;
    return ok ? id[1] : 0;
}

bool CQVUsb::UnitCardIsLarge() {
    BYTE flag = 0;
    const BYTE code = GetMediaCode(&flag);
    // A failed read or no card gives code 0, so the answer is false. A card with code 5 and flag 0
    // counts as large.
    return code != 0 && flag == 0;
}

} // namespace qv70
