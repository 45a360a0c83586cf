// The bench's format of the bound unit's card (TEST4 and the media
// initialisation): started, then watched every 250 ms through the UiPort's
// clock until the unit reports it done, failed (0xFFFF) or stuck.
#pragma once

#include "memory_test.h"

#include <functional>

namespace qv70 {

// `setBar` takes 0 to 100; `cancelled` lets waiting events through and says
// whether to stop (then the result is None). An unopened unit, a card without
// a media identity, a format that does not start, fails or stops moving is
// Ng.
PhaseResult FormatBenchCard(const std::function<void(int percent)>& setBar,
                            const std::function<bool()>& cancelled);

} // namespace qv70
