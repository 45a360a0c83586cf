/*
 * Pure functions for the frame: its screen rectangle and the device-change filter.
 */
#include "main_frame_rules.h"

namespace qv70 {

FrameRect MainFrameRect(int screenWidth, int screenHeight) {
    FrameRect rect;
    rect.height = (screenHeight / 10) * 9;
    // height*10/9 gives back the height rounded down to tens: for 1085, height is 972 and y is
    // (1080-972)/2 = 54.
    rect.y = (rect.height * 10 / 9 - rect.height) / 2;
    rect.width = (screenWidth / 10) * 9;
    rect.x = (rect.width * 10 / 9 - rect.width) / 2;
    return rect;
}

DeviceChangeAction DecideDeviceChange(const DeviceChange& change) {
    const bool arrivalOrRemoval =
        change.event == DeviceEvent::Arrival || change.event == DeviceEvent::RemoveComplete;
    if (arrivalOrRemoval && change.type == DeviceType::Volume && change.media)
        return DeviceChangeAction::CheckCdMedia;
    return DeviceChangeAction::Ignore;
}

} // namespace qv70
