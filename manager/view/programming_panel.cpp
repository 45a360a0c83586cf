// The programming panel's handlers: its buttons run the document's
// operations, and each is followed by the refresh the panel needs (the
// selection with the values moved into the controls, and for actions that
// change the project's size or may have lost the unit, the transfer buttons).
#include "qv70man_view.h"

#include "qv70man_doc.h"

namespace qv70 {

namespace {

using namespace mainform;

} // namespace

void CQV70manV2View::ConnectProgrammingHandlers() {
    struct Button {
        int id;
        void (CQV70manV2View::*action)();
    };
    static constexpr Button kButtons[] = {
        {kEnter, &CQV70manV2View::OnEnter},
        {kDelete, &CQV70manV2View::OnDelete},
        {kOpen, &CQV70manV2View::OnOpen},
        {kSave, &CQV70manV2View::OnSave},
    };
    for (const Button& button : kButtons)
        On(button.id, FormEvent::Clicked, [this, action = button.action] { (this->*action)(); });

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

void CQV70manV2View::RefreshTransferButtons() {
    m_unitConnected = CQVUsb::IsUnitReachable();
    UpdateTransferButtons();
}

void CQV70manV2View::OnEnter() {
    if (m_document == nullptr)
        return;
    m_document->EnterWaveFile();
    ReapplySelection();
    RefreshTransferButtons();
}

void CQV70manV2View::OnDelete() {
    if (m_document == nullptr)
        return;
    m_document->DeleteProgrammedFile();
    ReapplySelection();
    UpdateTransferButtons();
}

void CQV70manV2View::OnOpen() {
    if (m_document == nullptr)
        return;
    m_document->OpenInformationFile();
    ReapplySelection();
    RefreshTransferButtons();
}

void CQV70manV2View::OnSave() {
    if (m_document == nullptr)
        return;
    m_document->SaveInformationFile(true);
    ReapplySelection();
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
