// The slot selection shared by both panels, and the exchange of the panels'
// values with the controls.
#include "qv70man_view.h"

namespace qv70 {

namespace {

using namespace mainform;

// The models whose Record button never records, and the one that records
// only into its first slot.
constexpr std::string_view kNoRecordModels[] = {"QV-70S", "M-70S"};
constexpr std::string_view kFirstSlotRecordModel = "MC-70QV";

} // namespace

void CQV70manV2View::SelectSlot(int slot) {
    if (slot < 0 || slot >= int(kSlotCount))
        return;
    Controls().SetCheck(SlotButtonId(std::size_t(slot)), true);
    m_selectedSlot = slot;
    ApplyRecordRule();
}

void CQV70manV2View::ApplyRecordRule() {
    const std::string& model = m_unit.unitPanel.model;
    bool enabled = true;
    for (std::string_view noRecord : kNoRecordModels)
        if (model == noRecord)
            enabled = false;
    if (model == kFirstSlotRecordModel && m_selectedSlot != 0)
        enabled = false;
    Controls().Enable(kRecord, enabled);
}

void CQV70manV2View::ReapplySelection() {
    SelectSlot(m_selectedSlot >= 1 && m_selectedSlot <= 3 ? m_selectedSlot : 0);
    MoveValuesToControls();
}

void CQV70manV2View::MoveValuesToControls() {
    MovePanelToControls(FormPanel::Unit, m_unit.unitPanel);
    MovePanelToControls(FormPanel::Programming, m_programmingPanel);
    ControlTable& c = Controls();
    c.SetText(PanelId(FormPanel::Unit, kFreeKb), m_unit.freeKilobytesText);
    c.SetText(PanelId(FormPanel::Unit, kFreeSec), m_unit.freeSecondsText);
    c.SetText(PanelId(FormPanel::Programming, kFreeKb), m_programmingFreeKb);
    c.SetText(PanelId(FormPanel::Programming, kFreeSec), m_programmingFreeSec);
}

void CQV70manV2View::MovePanelToControls(FormPanel panel, const PanelContent& content) {
    ControlTable& c = Controls();
    c.SetText(PanelId(panel, kProjectName), content.projectName);
    c.SetText(PanelId(panel, kCreator), content.creator);
    c.SetText(PanelId(panel, kExplanation), content.explanation);
    for (std::size_t row = 0; row < kSlotCount; ++row) {
        const SlotRow& slot = content.rows[row];
        c.SetText(CellId(panel, row, Column::FileName), slot.fileName);
        c.SetText(CellId(panel, row, Column::SizeKb), slot.size);
        c.SetText(CellId(panel, row, Column::SizeSec), slot.time);
        c.SetText(CellId(panel, row, Column::Comment), slot.comment);
        c.SetValue(CellId(panel, row, Column::Interval), ListedIntervalOrNoRepeat(slot.interval));
    }
}

void CQV70manV2View::TakeProgrammingValues() {
    const ControlTable& c = Controls();
    const FormPanel panel = FormPanel::Programming;
    m_programmingPanel.projectName = c[PanelId(panel, kProjectName)].text;
    m_programmingPanel.creator = c[PanelId(panel, kCreator)].text;
    m_programmingPanel.explanation = c[PanelId(panel, kExplanation)].text;
    for (std::size_t row = 0; row < kSlotCount; ++row) {
        SlotRow& slot = m_programmingPanel.rows[row];
        slot.comment = c[CellId(panel, row, Column::Comment)].text;
        slot.interval = ListedIntervalOrNoRepeat(c[CellId(panel, row, Column::Interval)].value);
    }
}

} // namespace qv70
