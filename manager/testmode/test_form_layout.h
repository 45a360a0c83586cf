// The test windows' layouts as data: one row a control, in tab order.
#pragma once

#include "form.h"

#include <span>

namespace qv70 {

struct TestPlacement {
    int id;
    ControlKind kind;
    DialogRect rect;
    const char* text;
    int group = 0;
    bool readOnly = false;
};

inline void AddPlacements(Form& form, std::span<const TestPlacement> placements) {
    for (const TestPlacement& p : placements) {
        Control control;
        control.id = p.id;
        control.kind = p.kind;
        control.rect = p.rect;
        control.text = p.text;
        control.group = p.group;
        control.readOnly = p.readOnly;
        form.Controls().Add(control);
    }
}

} // namespace qv70
