// The message window's geometry: its size from the text's line extents, and
// where a drag may take it (inside the parent's client area).
#pragma once

#include <span>
#include <string>
#include <vector>

namespace qv70 {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

inline constexpr int kMessageWindowMargin = 15; // on every side of the text

// The text cut at each line feed.
std::vector<std::string> SplitMessageLines(const std::string& text);
// The widest line and the sum of the line heights, grown by the margin.
PixelSize MessageWindowSize(std::span<const PixelSize> lineExtents);
// `window` shifted into `area`; when it does not fit, its left or top edge
// stays on the area's.
PixelRect KeepInside(PixelRect window, const PixelRect& area);

} // namespace qv70
