// The buttons of the unit panel and the events of the form as a whole: each
// action on the unit is one device operation; the view decides what to show
// afterwards.
#include "qv70man_view.h"

#include "device_texts.h"
#include "qv70man_doc.h"
#include "ui_port.h"
#include "view_texts.h"

namespace qv70 {

namespace {

using namespace mainform;

// The question after a good format, by model; models not listed get the
// fresh information file only.
struct DefaultFilesQuestion {
    std::string_view model;
    std::string_view text;
};
constexpr DefaultFilesQuestion kDefaultFilesQuestions[] = {
    {"MC-70QV", view_text::kWriteDefaultChime},
    {"QV-70A", view_text::kWriteDefaultBgm},
    {"QV-70R", view_text::kWriteDefaultMedia},
};

} // namespace

void CQV70manV2View::ConnectHandlers() {
    On(kPlay, FormEvent::Clicked, [this] { OnPlay(); });
    On(kRecord, FormEvent::Clicked, [this] { OnRecord(); });
    On(kStop, FormEvent::Clicked, [this] { OnStop(); });
    On(kFormat, FormEvent::Clicked, [this] { OnFormat(); });
    On(kStart, FormEvent::Clicked, [this] { OnStart(); });
    On(kInitializeMedia, FormEvent::Clicked, [this] { OnInitializeMedia(); });
    On(kRead, FormEvent::Clicked, [this] { OnRead(); });
    On(kWrite, FormEvent::Clicked, [this] { OnWrite(); });
    On(kClear, FormEvent::Clicked, [this] { OnClear(); });
    On(kTestMode, FormEvent::Clicked, [this] { OnTestMode(); });
    On(kRefresh, FormEvent::Clicked, [this] { RefreshFromUnit(); });
    On(kConnect, FormEvent::Clicked, [this] { OnConnect(); });
    On(kToUnit, FormEvent::Clicked, [this] { OnTransferToUnit(); });
    On(kFromUnit, FormEvent::Clicked, [this] { OnBackupFromUnit(); });
    On(kLinkWaveFiles, FormEvent::Clicked, [this] { OnLinkWaveFiles(); });
    On(kTabs, FormEvent::Changed, [this] { OnTabSelected(); });
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        On(SlotButtonId(slot), FormEvent::Clicked, [this, slot] { SelectSlot(int(slot)); });
        for (FormPanel panel : {FormPanel::Unit, FormPanel::Programming})
            On(CellId(panel, slot, Column::FileName), FormEvent::FocusIn,
               [this, slot] { SelectSlot(int(slot)); });
    }

    ConnectProgrammingHandlers();
    ConnectDropHandlers();
}

void CQV70manV2View::OnPlay() {
    CQVUsb::PlaySlot(m_selectedSlot);
}

void CQV70manV2View::OnRecord() {
    CQVUsb::RecordSlot(WORD(m_selectedSlot));
    ReapplySelection();
}

void CQV70manV2View::OnStop() {
    CQVUsb::SetUnitMode(0);
    RefreshFromUnit();
}

void CQV70manV2View::OnStart() {
    CQVUsb::RestartBroadcast();
}

void CQV70manV2View::OnConnect() {
    m_unitTabs.clear();
    Controls().SetItems(kTabs, {});
    ConnectUnits();
}

void CQV70manV2View::OnFormat() {
    UiPort& ui = *m_unit.ui;
    if (!AskYesNo(ui, std::string(view_text::kFormatQuestion)) || !ShownUnitStillThere())
        return;
    bool cancelled = false;
    if (!CQVUsb::FormatMedia(&cancelled)) {
        // The card keeps its files, so its information file stays as well.
        CQVUsb::SetUnitMode(0);
        RefreshFromUnit();
        ShowMessage(ui, std::string(device_text::kFormatFailed));
        return;
    }
    if (m_document)
        m_document->ResetPanel(CQV70manV2Doc::Panel::Unit);
    else
        ResetPanelTexts(m_unit.unitPanel);
    CQVUsb::RefreshUnitFreeSpace();
    MoveValuesToControls();
    const bool freshWritten = CQVUsb::WriteUnitInformationFile(true);

    const std::string& model = m_unit.unitPanel.model;
    const DefaultFilesQuestion* question = nullptr;
    for (const DefaultFilesQuestion& entry : kDefaultFilesQuestions)
        if (entry.model == model)
            question = &entry;
    if (question == nullptr) {
        ShowMessage(ui,
                    std::string(freshWritten ? device_text::kFormatSucceeded : device_text::kFormatFailed));
        RefreshFromUnit();
        return;
    }
    if (AskYesNo(ui, std::string(question->text), MessageIcon::Question))
        CQVUsb::InitWavefileWrite();
    CQVUsb::WriteUnitInformationFile(false);
    RefreshFromUnit();
}

void CQV70manV2View::OnInitializeMedia() {
    if (openMediaEditor)
        openMediaEditor();
    RefreshFromUnit();
}

std::string CQV70manV2View::ProjectFolder() const {
    return m_document ? m_document->ProjectFolder() : std::string();
}

void CQV70manV2View::OnRead() {
    m_unitConnected = CQVUsb::IsUnitReachable();
    if (!m_unitConnected) {
        ShowMessage(*m_unit.ui, std::string(device_text::kErrorDuringWriting));
        return;
    }
    CQVUsb::ReadSlotToPc(DWORD(m_selectedSlot), ProjectFolder());
    ReapplySelection();
}

void CQV70manV2View::OnWrite() {
    m_unitConnected = CQVUsb::IsUnitReachable();
    if (!m_unitConnected) {
        ShowMessage(*m_unit.ui, std::string(device_text::kErrorDuringWriting));
        const IntervalIndex interval = m_unit.unitPanel.rows[std::size_t(m_selectedSlot)].interval;
        ResetRow(m_unit.unitPanel.rows[std::size_t(m_selectedSlot)]);
        m_unit.unitPanel.rows[std::size_t(m_selectedSlot)].interval = interval;
        MoveValuesToControls();
        return;
    }
    // The write may first delete the slot's file: only on the unit shown.
    if (!ShownUnitStillThere())
        return;
    CQVUsb::WriteSlot(DWORD(m_selectedSlot), ProjectFolder());
    UpdateAllViews();
    ReapplySelection();
    m_unitConnected = CQVUsb::IsUnitReachable();
    UpdateTransferButtons();
}

void CQV70manV2View::OnClear() {
    // An empty slot is reported as such, with or without a unit.
    const bool showsAFile = !IsEmptySlotName(m_unit.unitPanel.rows[std::size_t(m_selectedSlot)].fileName);
    if (showsAFile && !ShownUnitStillThere())
        return;
    CQVUsb::DeleteSlotFile(DWORD(m_selectedSlot));
    ReapplySelection();
    CQVUsb::WriteUnitInformationFile(false);
}

// Test mode works on the shown unit's device index for minutes: a unit that
// has moved or gone is refused first.
void CQV70manV2View::OnTestMode() {
    if (openTestMode && ShownUnitStillThere())
        openTestMode();
}

} // namespace qv70
