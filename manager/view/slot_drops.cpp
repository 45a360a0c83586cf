// Files dropped on the slot rows' name fields. Each of the eight fields has
// one drop action (the platform's drop-target edit classes CDDEdit to
// CDDEdit8, one per field):
//
//   unit panel, rows 1 to 4         slots 0 to 3   write into the unit's slot
//   programming panel, rows 1 to 4  slots 0 to 3   take into the project
//
// Only the first dropped file counts. No drop is taken while a long
// operation runs: its cancel checks let window messages through, and a
// second device operation must not start in the middle of the first.
#include "qv70man_view.h"

#include "long_operation.h"
#include "qv70man_doc.h"

namespace qv70 {

using namespace mainform;

namespace {

struct SlotDropField {
    FormPanel panel;
    void (CQV70manV2View::*drop)(int slot, const std::vector<std::string>& paths);
};

} // namespace

void CQV70manV2View::ConnectDropHandlers() {
    static constexpr SlotDropField kFields[] = {
        {FormPanel::Unit, &CQV70manV2View::OnUnitSlotDrop},
        {FormPanel::Programming, &CQV70manV2View::OnProjectSlotDrop},
    };
    for (const SlotDropField& field : kFields)
        for (std::size_t slot = 0; slot < kSlotCount; ++slot)
            OnDrop(CellId(field.panel, slot, Column::FileName),
                   [this, field, slot](const std::vector<std::string>& paths) {
                       (this->*field.drop)(int(slot), paths);
                   });
}

bool CQV70manV2View::DropsAllowed() const {
    return !LongOperation::Running();
}

// The drop may first delete the slot's file: only on the unit shown.
void CQV70manV2View::OnUnitSlotDrop(int slot, const std::vector<std::string>& paths) {
    if (!ShownUnitStillThere())
        return;
    CQVUsb::WriteDroppedFile(paths, DWORD(slot));
    UpdateAllViews();
    m_unitConnected = CQVUsb::IsUnitReachable();
    UpdateTransferButtons();
}

void CQV70manV2View::OnProjectSlotDrop(int slot, const std::vector<std::string>& paths) {
    if (m_document == nullptr)
        return;
    m_document->DropWaveFile(slot, paths.front());
    UpdateAllViews();
}

} // namespace qv70
