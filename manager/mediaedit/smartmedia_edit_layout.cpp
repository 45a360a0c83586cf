/*
 * Builds the editor's control table once. Each entry pairs a control with a flag saying whether it
 * belongs to the details part that ApplyDetails shows or hides. The redundant-area fields are
 * appended in a loop, so their ids and rows follow kRedundantFields.
 */
#include "smartmedia_edit_layout.h"

#include "page_dump.h"

#include <vector>

namespace qv70 {

namespace {

// The dump and the first redundant-area row share this top, and the rows sit 16 apart.
constexpr int kRedundantTop = 134;
constexpr int kRedundantRow = 16;

Control Label(int id, DialogRect rect, const char* text) {
    return {.id = id, .kind = ControlKind::Static, .rect = rect, .text = text};
}
// Fields are read-only unless asked otherwise; only the file name is made editable.
Control Field(int id, DialogRect rect, bool readOnly = true) {
    return {.id = id, .kind = ControlKind::Edit, .rect = rect, .readOnly = readOnly};
}
Control Button(int id, DialogRect rect, const char* text) {
    return {.id = id, .kind = ControlKind::Button, .rect = rect, .text = text};
}

std::vector<EditorControl> MakeControls() {
    // The thirteen entries before the file group are always shown; every entry from the group on
    // is a detail.
    std::vector<EditorControl> controls = {
        {Label(kSmDevIdLabel, {7, 9, 30, 8}, "Dev. ID"), false},
        {Field(kSmDevId, {40, 7, 50, 12}), false},
        {Label(kSmParamLabel, {100, 9, 30, 8}, "Param."), false},
        {Field(kSmParam, {132, 7, 78, 12}), false},
        {Label(kSmFileLabel, {7, 27, 35, 8}, "Filename"), false},
        {Field(kSmFileName, {45, 25, 130, 12}, false), false},
        {Button(kSmBrowse, {180, 24, 30, 14}, "Brs."), false},
        {{.id = kSmProgress, .kind = ControlKind::Progress, .rect = {7, 43, 203, 10}}, false},
        {Label(kSmResultLabel, {7, 60, 55, 8}, "Resultant Code"), false},
        {Field(kSmResult, {65, 58, 50, 12}), false},
        {Button(kSmStart, {7, 74, 50, 14}, "Start"), false},
        {Button(kSmCancel, {62, 74, 50, 14}, "Cancel"), false},
        {Button(kSmDetails, {140, 74, 70, 14}, "Display details"), false},

        {{.id = kSmFileGroup,
          .kind = ControlKind::Group,
          .rect = {225, 3, 103, 90},
          .text = "File save/load"},
         true},
        {Button(kSmSave, {235, 16, 83, 14}, "Save"), true},
        {Button(kSmLoad, {235, 34, 83, 14}, "Load"), true},
        {Button(kSmAllSave, {235, 52, 83, 14}, "ALL SAVE"), true},
        {Button(kSmWriteAll, {235, 70, 83, 14}, "WRITE ALL"), true},
        {Label(kSmPageLabel, {7, 100, 60, 8}, "Logical page No."), true},
        {{.id = kSmPage, .kind = ControlKind::Edit, .rect = {70, 98, 50, 12}, .text = "0", .maxLength = 6},
         true},
        {{.id = kSmSpin, .kind = ControlKind::Spin, .rect = {121, 97, 10, 14}}, true},
        {Label(kSmBlockLabel, {140, 100, 38, 8}, "Block No."), true},
        {Field(kSmBlock, {180, 98, 35, 12}), true},
        {Label(kSmPageInBlockLabel, {222, 100, 75, 8}, "Page No. within block"), true},
        {Field(kSmPageInBlock, {298, 98, 30, 12}), true},
        {Button(kSmRead, {7, 116, 45, 14}, "Read"), true},
        {Button(kSmWrite, {57, 116, 45, 14}, "Write"), true},
        {Button(kSmBlockWrite, {140, 116, 55, 14}, "Block write"), true},
        {Button(kSmBlockErase, {200, 116, 55, 14}, "Block erase"), true},
        {{.id = kSmDump,
          .kind = ControlKind::MultiLineEdit,
          .rect = {7, kRedundantTop, 230, 160},
          .readOnly = true},
         true},
    };
    for (int i = 0; i < int(kRedundantFieldCount); ++i) {
        // Row 2 sits at y 166, and its label at 168 so that it lines up with the field's text.
        const int y = kRedundantTop + i * kRedundantRow;
        controls.push_back(
            {Label(kSmDataStatusLabel + i, {243, y + 2, 58, 8}, kRedundantFields[i].caption), true});
        controls.push_back({Field(kSmDataStatus + i, {302, y, 28, 12}), true});
    }
    return controls;
}

} // namespace

std::span<const EditorControl> SmartmediaEditControls() {
    // Built on the first call and kept for the program run, so the returned span stays valid.
    static const std::vector<EditorControl> controls = MakeControls();
    return controls;
}

} // namespace qv70
