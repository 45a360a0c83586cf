// Short control-phase requests several CQVUsb operations share: each opens
// the bound context's unit, asks one thing and closes it again.
#pragma once

#include "iqv70usbdevice.h"

#include <optional>
#include <string_view>

namespace qv70 {

struct SlotQuery {
    DWORD code = 0;      // GetSlotEntry's answer
    BYTE entry[32] = {}; // the directory entry when `code` is 0
};

// The slot's entry; nullopt when the unit cannot be opened.
std::optional<SlotQuery> QuerySlot(WORD slot);

// What a slot's answer tells the user: "" for an entry or an empty slot,
// otherwise why the unit could not say (busy playing or recording, or a card
// it cannot read).
std::string_view SlotAnswerMessage(DWORD code);

// Asks the unit for its status and ignores the answer, so a unit left in the
// middle of a transfer settles before the next operation.
void TouchUnitStatus();

} // namespace qv70
