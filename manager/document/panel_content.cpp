/*
 * Helpers over panel data: model lookup, row and text reset, kilobyte and second rounding,
 * first-line cutting and the plain file name check.
 */
#include "panel_content.h"

#include <algorithm>

namespace qv70 {

bool IsKnownModel(std::string_view text) {
    return std::find(kModelTexts.begin(), kModelTexts.end(), text) != kModelTexts.end();
}

bool IsEmptySlotName(std::string_view fileName) {
    return fileName.empty() || fileName == kNoFileName;
}

void ResetRow(SlotRow& row) {
    row = SlotRow{};
}

void ResetPanelTexts(PanelContent& panel) {
    for (SlotRow& row : panel.rows)
        ResetRow(row);
    panel.projectName.clear();
    panel.creator.clear();
    panel.explanation.clear();
}

// 64-bit sums: a size near 4 GiB must not wrap to a small number.
std::uint32_t KilobytesFromBytes(std::uint32_t bytes) {
    // Rounds up: 1 byte gives 1, 1024 gives 1, and 1025 gives 2.
    return static_cast<std::uint32_t>((std::uint64_t{bytes} + 1023) / 1024);
}

std::uint32_t SecondsFromBytes(std::uint32_t bytes) {
    // Rounds up per 88200 bytes: 0 gives 0, 88200 gives 1, and 88201 gives 2.
    return static_cast<std::uint32_t>((std::uint64_t{bytes} + 88199) / 88200);
}

std::string FirstLine(std::string_view text, size_t maxChars) {
    const size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    // With no CR or LF, find returns npos and the whole text is kept; maxChars of npos means no
    // length cut.
    return std::string(line.substr(0, maxChars));
}

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name.size() > kMaxFileNameChars || name == "." || name == "..")
        return false;
    constexpr std::string_view kSeparators = "\\/:";
    return std::none_of(name.begin(), name.end(), [&](char c) {
        // Bytes 0x80 and above pass, so names with ANSI high characters are kept.
        return static_cast<unsigned char>(c) < 0x20 || kSeparators.find(c) != std::string_view::npos;
    });
}

} // namespace qv70
