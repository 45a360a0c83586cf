// The main frame's rules that need no window: its placement on the screen and
// what it does with a device-change notification.
#pragma once

#include "device_change.h"

namespace qv70 {

struct FrameRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const FrameRect&) const = default;
};

// Nine tenths of the screen, centred (integer arithmetic, each division
// truncating): 1920x1080 gives 1728x972 at (96, 54).
FrameRect MainFrameRect(int screenWidth, int screenHeight);

enum class DeviceChangeAction {
    Ignore,      // answered true, nothing to do
    CheckCdMedia // ask the CD drive whether media is present
};

// Only a volume's media arriving or leaving concerns the audition tree: plugging
// a unit or any other USB device must not open the folder browser.
DeviceChangeAction DecideDeviceChange(const DeviceChange& change);

} // namespace qv70
