// The status words of a running format, as every loop that follows one reads
// them (the main view's format, the bench tests' formats).
#pragma once

#include "iqv70usbdevice.h"

#include <cstdint>

namespace qv70 {

inline constexpr WORD kFormatDone = 0;
inline constexpr WORD kFormatProgressBase = 0x0100;
// A unit whose status word does not change for this long is taken as failed
// (a loop on an unexpected word would otherwise never end).
inline constexpr std::uint64_t kStallLimitMs = 10 * 60 * 1000;

enum class FormatStep { Done, Failed, Progress, Other };

// Final words first: 0xFFFF must never be read as progress, whatever n is.
constexpr FormatStep ClassifyFormatStatus(WORD status, std::uint32_t blocks) {
    if (status == kFormatDone)
        return FormatStep::Done;
    if (status == kQv70StatusFailed)
        return FormatStep::Failed;
    if (status >= kFormatProgressBase && std::uint32_t(status) < blocks + 0x00FF)
        return FormatStep::Progress;
    return FormatStep::Other;
}

// The bar position (0-100) of a progress word; the block count is not 0.
constexpr int FormatPercent(WORD status, std::uint32_t blocks) {
    return int(std::uint64_t(status - kFormatProgressBase) * 100 / blocks);
}

} // namespace qv70
