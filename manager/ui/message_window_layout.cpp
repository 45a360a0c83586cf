/*
 * Works out the message window's size from the per-line text extents and clamps a dragged window
 * into an area, all as plain pixel arithmetic.
 */
#include "message_window_layout.h"

#include <algorithm>

namespace qv70 {

std::vector<std::string> SplitMessageLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

PixelSize MessageWindowSize(std::span<const PixelSize> lineExtents) {
    PixelSize text;
    for (const PixelSize& line : lineExtents) {
        text.width = std::max(text.width, line.width);
        text.height += line.height;
    }
    // E.g. lines of 120x16 and 80x16 give a 120x32 text block, grown by 15 on each side to 150x62.
    return {text.width + 2 * kMessageWindowMargin, text.height + 2 * kMessageWindowMargin};
}

PixelRect KeepInside(PixelRect window, const PixelRect& area) {
    // The max is applied last, so a window wider than the area ends up on the area's left edge.
    window.x = std::max(std::min(window.x, area.x + area.width - window.width), area.x);
    window.y = std::max(std::min(window.y, area.y + area.height - window.height), area.y);
    return window;
}

} // namespace qv70
