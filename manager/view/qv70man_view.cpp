#include "qv70man_view.h"

#include "main_form_layout.h"

namespace qv70 {

std::string UnitTabLabel(int unitId) {
    return "QV-70A-" + std::to_string(unitId + 1);
}

CQV70manV2View::CQV70manV2View(UnitContext& unit, const bool& testModeUnlocked)
    : Form("", kTemplateSize), m_unit(unit), m_testModeUnlocked(testModeUnlocked) {
    AddMainFormControls(Controls());
    ConnectHandlers();
    ConnectAuditionHandlers();
}

void CQV70manV2View::OnInitDialog() {
    ConnectUnits();
    RequestSampleTreeFill();
}

void CQV70manV2View::ShowTestModeButton() {
    Controls().Show(mainform::kTestMode, true);
}

// The document's changes (New, the menu's Open, a reset) may change what
// the project needs or the unlock: "<<" and ">>" follow them.
void CQV70manV2View::UpdateAllViews() {
    UpdateProgrammingFreeSpace();
    ReapplySelection();
    UpdateTransferButtons();
}

} // namespace qv70
