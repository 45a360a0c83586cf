// The programming panel's handlers: its buttons run the document's
// operations, and each is followed by the refresh the panel needs (the
// selection with the values moved into the controls, and for actions that
// change the project's size or may have lost the unit, the transfer buttons).
#include "qv70man_view.h"

#include "qv70man_doc.h"

namespace qv70 {

using namespace mainform;

void CQV70manV2View::ConnectProgrammingHandlers() {
    struct Button {
        int id;
        void (*run)(CQV70manV2Doc&);
        PanelRefresh refresh;
    };
    static constexpr Button kButtons[] = {
        {kEnter, [](CQV70manV2Doc& d) { d.EnterWaveFile(); }, PanelRefresh::UnitAndTransferButtons},
        {kDelete, [](CQV70manV2Doc& d) { d.DeleteProgrammedFile(); }, PanelRefresh::TransferButtons},
        {kOpen, [](CQV70manV2Doc& d) { d.OpenInformationFile(); }, PanelRefresh::UnitAndTransferButtons},
        {kSave, [](CQV70manV2Doc& d) { d.SaveInformationFile(true); }, PanelRefresh::Selection},
    };
    for (const Button& button : kButtons)
        On(button.id, FormEvent::Clicked, [this, button] {
            if (m_document == nullptr)
                return;
            button.run(*m_document);
            RefreshAfterPanelButton(button.refresh);
        });

    // What is typed or chosen is taken into the view.
    const FormPanel pc = FormPanel::Programming;
    On(PanelId(pc, kProjectName), FormEvent::Changed, [this] { OnProjectNameEdited(); });
    for (int id : {PanelId(pc, kCreator), PanelId(pc, kExplanation)})
        On(id, FormEvent::Changed, [this] { TakeProgrammingValues(); });
    for (std::size_t row = 0; row < kSlotCount; ++row)
        for (Column column : {Column::Comment, Column::Interval})
            On(CellId(pc, row, column), FormEvent::Changed, [this] { TakeProgrammingValues(); });
    for (std::size_t i = 0; i < kModelRadioCount; ++i)
        On(ModelRadioId(pc, i), FormEvent::Clicked, [this, i] {
            ApplyProgrammingModel(kModelRadioOrder[i]);
            ReapplySelection();
        });
    On(kCapacity16, FormEvent::Clicked, [this] { OnMediaSizeChosen(16); });
    On(kCapacity32, FormEvent::Clicked, [this] { OnMediaSizeChosen(32); });
}

void CQV70manV2View::RefreshAfterPanelButton(PanelRefresh refresh) {
    ReapplySelection();
    if (refresh == PanelRefresh::UnitAndTransferButtons)
        m_unitConnected = CQVUsb::IsUnitReachable();
    if (refresh != PanelRefresh::Selection)
        UpdateTransferButtons();
}

// The room left changes with the size class, so "<<" follows it as it
// follows a model choice.
void CQV70manV2View::OnMediaSizeChosen(int megabytes) {
    SelectMediaSize(megabytes);
    ReapplySelection();
    UpdateTransferButtons();
}

void CQV70manV2View::OnProjectNameEdited() {
    if (m_document)
        m_document->OnProjectNameEdited();
    TakeProgrammingValues();
}

} // namespace qv70
