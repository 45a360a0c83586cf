// The layout of the main form as data: every control of template 101 with
// its place in dialog units, its caption and its tool tip.
#pragma once

#include "control_table.h"
#include "main_form_ids.h"

namespace qv70 {

// Adds every control of the main form, in tab order, with the captions the
// program sets at run time.
void AddMainFormControls(ControlTable& controls);

// Radio groups of the form.
inline constexpr int kUnitModelRadios = 1;
inline constexpr int kProgrammingModelRadios = 2;
inline constexpr int kSlotRadios = 3;
inline constexpr int kCapacityRadios = 4;

} // namespace qv70
