// The media page editor's window as data: its controls, where they sit (in
// dialog units) and which of them form the details area, shown only while
// "Display details" is on. The always-shown controls fit the compact window.
#pragma once

#include "control_table.h"
#include "form.h"

#include <span>

namespace qv70 {

enum SmartmediaEditId : int {
    kSmDevIdLabel = 1,
    kSmDevId,
    kSmParamLabel,
    kSmParam,
    kSmFileLabel,
    kSmFileName,
    kSmBrowse,
    kSmProgress,
    kSmResultLabel,
    kSmResult,
    kSmStart,
    kSmCancel,
    kSmDetails,
    // The details area.
    kSmFileGroup,
    kSmSave,
    kSmLoad,
    kSmAllSave,
    kSmWriteAll,
    kSmPageLabel,
    kSmPage,
    kSmSpin,
    kSmBlockLabel,
    kSmBlock,
    kSmPageInBlockLabel,
    kSmPageInBlock,
    kSmRead,
    kSmWrite,
    kSmBlockWrite,
    kSmBlockErase,
    kSmDump,
    kSmDataStatusLabel,                     // then the five other redundant-area labels
    kSmDataStatus = kSmDataStatusLabel + 6, // then the five other redundant-area fields
};

struct EditorControl {
    Control control;
    bool detail; // part of the details area
};

std::span<const EditorControl> SmartmediaEditControls();

// The window with the details shown, and without them.
inline constexpr DialogSize kSmFullSize{335, 300};
inline constexpr DialogSize kSmCompactSize{220, 94};

} // namespace qv70
