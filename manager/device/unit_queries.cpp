/*
 * Each request takes a DeviceRef, opens the unit that the CQVUsb context names, makes one call and
 * closes the unit; the holder's destruction then closes and releases it once more.
 */
#include "unit_queries.h"

#include "cqvusb.h"
#include "device_ref.h"
#include "device_texts.h"

namespace qv70 {

std::optional<SlotQuery> QuerySlot(WORD slot) {
    DeviceRef device;
    if (!device->Open(CQVUsb::Context().deviceIndex))
        return std::nullopt;
    SlotQuery query;
    query.code = device->GetSlotEntry(slot, query.entry);
    device->Close();
    return query;
}

std::string_view SlotAnswerMessage(DWORD code) {
    switch (code) {
    case ERROR_SUCCESS:
    // File not found means an empty slot, which needs no message, just like a found entry.
    case ERROR_FILE_NOT_FOUND:
        return {};
    case ERROR_BUSY:
        return device_text::kCannotGetInfoWhileBusy;
    default:
        return device_text::kCannotGetInfoFormat;
    }
}

void TouchUnitStatus() {
    DeviceRef device;
    if (device->Open(CQVUsb::Context().deviceIndex)) {
        device->GetStatus();
        device->Close();
    }
}

} // namespace qv70
