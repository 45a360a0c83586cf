// The slot selection shared by both panels, and the exchange of the panels'
// values with the controls.
#include "qv70man_view.h"

#include "ansi_text.h"

namespace qv70 {

namespace {

using namespace mainform;

// A free text of the panel (ANSI bytes, the information file's code page)
// and the control that shows it (Unicode). File names are names on this
// machine's disk and cross unconverted.
std::string Shown(const std::string& ansi) {
    return AnsiToUtf8(ansi);
}

// Takes a control's text into a panel text of at most `maxChars` ANSI
// characters. A control still showing the panel's text leaves its bytes as
// they are (a byte the code page cannot show must survive an edit of
// another field); a text cut to fit goes back into the control.
void Take(ControlTable& controls, int id, std::string& ansi, std::size_t maxChars) {
    const std::string& shown = controls[id].text;
    if (shown == Shown(ansi))
        return;
    ansi = Utf8ToAnsi(shown, maxChars);
    if (Utf8ToAnsi(shown) != ansi)
        controls.SetText(id, Shown(ansi));
}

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
    c.SetText(PanelId(panel, kProjectName), Shown(content.projectName));
    c.SetText(PanelId(panel, kCreator), Shown(content.creator));
    c.SetText(PanelId(panel, kExplanation), Shown(content.explanation));
    for (std::size_t row = 0; row < kSlotCount; ++row) {
        const SlotRow& slot = content.rows[row];
        c.SetText(CellId(panel, row, Column::FileName), slot.fileName);
        c.SetText(CellId(panel, row, Column::SizeKb), slot.size);
        c.SetText(CellId(panel, row, Column::SizeSec), slot.time);
        c.SetText(CellId(panel, row, Column::Comment), Shown(slot.comment));
        c.SetValue(CellId(panel, row, Column::Interval), ListedIntervalOrNoRepeat(slot.interval));
    }
}

void CQV70manV2View::TakeProgrammingValues() {
    ControlTable& c = Controls();
    const FormPanel panel = FormPanel::Programming;
    Take(c, PanelId(panel, kProjectName), m_programmingPanel.projectName, kMaxNameChars);
    Take(c, PanelId(panel, kCreator), m_programmingPanel.creator, kMaxNameChars);
    Take(c, PanelId(panel, kExplanation), m_programmingPanel.explanation, kMaxExplanationChars);
    for (std::size_t row = 0; row < kSlotCount; ++row) {
        SlotRow& slot = m_programmingPanel.rows[row];
        Take(c, CellId(panel, row, Column::Comment), slot.comment, kMaxNameChars);
        slot.interval = ListedIntervalOrNoRepeat(c[CellId(panel, row, Column::Interval)].value);
    }
}

} // namespace qv70
