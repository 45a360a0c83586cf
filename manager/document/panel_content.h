// The content of one panel of the main form (the unit panel or the
// programming panel): four slot rows plus the project texts and the model.
// Plain data, shared by the document, the view and the device layer.
// Texts are 8-bit strings in the PC's ANSI code page.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv70 {

// Index into the interval drop-down list; kNoRepeat ends the list.
using IntervalIndex = int;
constexpr IntervalIndex kNoRepeat = 9;

// The entries of every interval drop-down list, in list order.
constexpr std::array<std::string_view, 10> kIntervalTexts{
    "0sec", "5sec", "10sec", "30sec", "1min", "5min", "10min", "30min", "1hour", "(no repeat)",
};

// A value outside the list means "no selection" and is stored as kNoRepeat.
constexpr bool IsListedInterval(IntervalIndex index) {
    return index >= 0 && index < static_cast<int>(kIntervalTexts.size());
}
constexpr IntervalIndex ListedIntervalOrNoRepeat(IntervalIndex index) {
    return IsListedInterval(index) ? index : kNoRepeat;
}
constexpr std::string_view IntervalText(IntervalIndex index) {
    return kIntervalTexts[static_cast<size_t>(ListedIntervalOrNoRepeat(index))];
}

// The model texts the unit reports, by model code 0 to 5.
constexpr std::array<std::string_view, 6> kModelTexts{
    "QV-70S", "M-70S", "QV-70R", "MC-70QV", "QV-70A", "QV-70BU",
};
bool IsKnownModel(std::string_view text);

constexpr std::string_view kNoFileName = "(no file)";

// Field limits of the form's controls.
constexpr size_t kMaxNameChars = 128;        // project name, creator, comment
constexpr size_t kMaxExplanationChars = 256; // explanation (also per stored line)
constexpr size_t kMaxFileNameChars = 255;    // slot file name
constexpr size_t kSlotCount = 4;

struct SlotRow {
    std::string fileName{kNoFileName};
    std::string size{"0"}; // kilobytes, decimal text
    std::string time{"0"}; // seconds, decimal text
    IntervalIndex interval = kNoRepeat;
    std::string comment;

    bool operator==(const SlotRow&) const = default;
};

struct PanelContent {
    std::array<SlotRow, kSlotCount> rows{};
    std::string projectName;
    std::string creator;
    std::string explanation; // lines separated by CR LF
    std::string model;       // one of kModelTexts or empty

    bool operator==(const PanelContent&) const = default;
};

// "(no file)" and the empty text both mark an empty slot.
bool IsEmptySlotName(std::string_view fileName);

// A reset row: "(no file)", "0", "0", no comment, no repeat.
void ResetRow(SlotRow& row);
// Project texts emptied and every row reset; the model is kept.
void ResetPanelTexts(PanelContent& panel);

// Sizes and playing times of a file as the panel shows them (rounded up).
std::uint32_t KilobytesFromBytes(std::uint32_t bytes);
std::uint32_t SecondsFromBytes(std::uint32_t bytes);

// The first line of an edit control's text (up to the first CR or LF),
// cut to maxChars.
std::string FirstLine(std::string_view text, size_t maxChars);

// A slot file name the document may join to a project folder: a plain
// name, not "." or "..", without path separators, drive colons or control
// characters, at most kMaxFileNameChars long.
bool IsPlainFileName(std::string_view name);

} // namespace qv70
