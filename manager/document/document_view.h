// What the document needs of the main view: the two panels' contents and the
// view's reactions. The main view implements it; tests use a plain one.
#pragma once

#include "panel_content.h"

#include <string>

namespace qv70 {

class DocumentView {
public:
    virtual ~DocumentView() = default;

    virtual PanelContent& ProgrammingPanel() = 0;
    virtual PanelContent& UnitPanel() = 0;
    // The slot selected in the main view (0 to 3), shared by both panels.
    virtual int SelectedSlot() const = 0;

    // The programming panel's model selection, applied as if the user had
    // chosen `model` (one of the known model texts).
    virtual void ApplyProgrammingModel(const std::string& model) = 0;
    // The programming panel's free-space display.
    virtual void RecomputeFreeSpace() = 0;
    // Shows the "Test Mode" button; nothing ever hides it again.
    virtual void ShowTestModeButton() = 0;
    virtual void UpdateAllViews() = 0;
    // The audition tree is to be filled again (posted: it runs later, from
    // the message loop). Views without the tree ignore it.
    virtual void RequestSampleTreeFill() {}
};

} // namespace qv70
