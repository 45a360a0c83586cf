// Control ids of the main form (template 101). The unit panel and the
// programming panel have the same structure: their ids are one base apart,
// with the same offsets, so code that serves both panels takes the panel.
#pragma once

#include <cstddef>

namespace qv70 {

enum class FormPanel { Unit, Programming };

namespace mainform {

// Controls of the form as a whole and of the unit panel's control group.
enum Id : int {
    kTabs = 1000,
    kTestMode,
    kUnitGroup,
    kControlGroup,
    kPlay,
    kRecord,
    kStop,
    kFormat,
    kStart,
    kInitializeMedia,
    kRead,
    kWrite,
    kClear,
    kRefresh,
    kConnect,
    kToUnit,   // "<<"
    kFromUnit, // ">>"
    kPcGroup,
    kEnter,
    kDelete,
    kOpen,
    kSave,
    kLinkWaveFiles,
    kCapacityGroup,
    kCapacity16,
    kCapacity32,
    kAuditionGroup,
    kAuditionTree,
    kSelectFolder,
    kStartAudition,
    kStopAudition,
    kLogo,
    kSlotButton0 = 1100, // + slot, 0 to 3
};

// Offsets of a panel's controls from its base.
enum PanelOffset : int {
    kInfoGroup = 0,
    kProjectLabel,
    kProjectName,
    kCreatorLabel,
    kCreator,
    kExplanationLabel,
    kExplanation,
    kModelGroup,
    kModelRadio0 = 10, // + index into kModelRadioOrder
    kHeadFileName = 20,
    kHeadSizeKb,
    kHeadSizeSec,
    kHeadComment,
    kHeadInterval,
    kFreeSpaceLabel,
    kFreeKb,
    kFreeSec,
    kRow0 = 100, // + 10 * row + column
};

enum class Column { FileName, SizeKb, SizeSec, Comment, Interval };
inline constexpr std::size_t kColumnCount = 5;

inline constexpr int kUnitPanelBase = 2000;
inline constexpr int kProgrammingPanelBase = 3000;

constexpr int PanelBase(FormPanel panel) {
    return panel == FormPanel::Unit ? kUnitPanelBase : kProgrammingPanelBase;
}
constexpr int PanelId(FormPanel panel, int offset) {
    return PanelBase(panel) + offset;
}
constexpr int CellId(FormPanel panel, std::size_t row, Column column) {
    return PanelId(panel, kRow0 + int(row) * 10 + int(column));
}
constexpr int SlotButtonId(std::size_t slot) {
    return kSlotButton0 + int(slot);
}

// The model radios of both panels, top to bottom.
inline constexpr const char* kModelRadioOrder[] = {"QV-70R", "MC-70QV", "QV-70A", "QV-70S", "M-70S"};
inline constexpr std::size_t kModelRadioCount = 5;

constexpr int ModelRadioId(FormPanel panel, std::size_t index) {
    return PanelId(panel, kModelRadio0 + int(index));
}

} // namespace mainform
} // namespace qv70
