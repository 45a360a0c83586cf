// The search for units, the unit tabs and reading the unit of the current
// device index into the unit panel.
#include "qv70man_view.h"

#include "device_protocol.h"
#include "device_ref.h"
#include "device_texts.h"
#include "qv70man_doc.h"
#include "slot_labels.h"
#include "ui_port.h"

#include <algorithm>
#include <optional>

namespace qv70 {

namespace {

using namespace mainform;

// What each model shows in the unit panel. A model not listed (QV-70BU, or a
// code the manager does not know) leaves the layout as it is.
struct UnitModelLayout {
    std::string_view model;
    bool row4;        // slot 4's button and row
    bool record;      // the Record button
    bool qv70aExtras; // Start, Initialize Media and the SmartMedia capacity group
};

constexpr UnitModelLayout kUnitModelLayouts[] = {
    {"QV-70S", true, false, false},  {"M-70S", true, false, false}, {"QV-70R", true, true, false},
    {"MC-70QV", false, true, false}, {"QV-70A", true, true, true},
};

const UnitModelLayout* FindUnitLayout(std::string_view model) {
    for (const UnitModelLayout& layout : kUnitModelLayouts)
        if (layout.model == model)
            return &layout;
    return nullptr;
}

// The document's card kind by the card's device code.
struct MediaKind {
    BYTE code;
    int kind;
};
constexpr MediaKind kMediaKinds[] = {{'s', 1}, {'u', 2}, {'v', 3}, {'y', 4}};

constexpr int kQv70aExtraIds[] = {kStart, kInitializeMedia, kCapacityGroup, kCapacity16, kCapacity32};
constexpr int kUnitButtonIds[] = {kPlay, kRecord, kStop, kFormat, kStart, kInitializeMedia};

} // namespace

void CQV70manV2View::ResetUnitPanel() {
    ResetPanelTexts(m_unit.unitPanel);
    m_unit.unitPanel.model.clear();
    m_unit.freeKilobytesText.clear();
    m_unit.freeSecondsText.clear();
}

void CQV70manV2View::ConnectUnits() {
    ControlTable& c = Controls();
    ResetUnitPanel();
    m_unitTabs.clear();
    c.SetItems(kTabs, {});
    for (int id : kUnitButtonIds)
        c.Show(id, false);
    // The unlock stays for the program run; so does its button.
    c.Show(kTestMode, m_testModeUnlocked);
    CQVUsb::IdentifyUnit();

    for (std::size_t i = 0; i < kModelRadioCount; ++i) {
        c.Enable(ModelRadioId(FormPanel::Unit, i), false);
        c.SetCheck(ModelRadioId(FormPanel::Unit, i), i == 0);
        c.Enable(ModelRadioId(FormPanel::Programming, i), true);
    }
    c.SetCheck(ModelRadioId(FormPanel::Programming, 0), true);
    SelectSlot(0);
    const std::string model = m_unit.unitPanel.model;
    ApplyUnitLayout(model);
    ApplyProgrammingModel(FindUnitLayout(model) ? model : "QV-70R");

    m_unit.unitIds = UnitContext::MakeUnknownIds();
    std::array<bool, kMaxUnits> connected{};
    for (DWORD index = 0; index < kMaxUnits; ++index) {
        m_unit.deviceIndex = index;
        RefreshFromUnit();
        connected[index] = m_unitConnected;
    }
    BuildTabs(connected);
    if (!m_unitTabs.empty()) {
        c.SetValue(kTabs, 0);
        m_unit.deviceIndex = m_unitTabs.front().deviceIndex;
        RefreshFromUnit();
    } else {
        m_unit.deviceIndex = 0;
    }
    ReapplySelection();
}

void CQV70manV2View::BuildTabs(const std::array<bool, kMaxUnits>& connected) {
    std::array<bool, kMaxUnits> tabbed{};
    // Tab order by unit id; the first index that reports an id gets its tab.
    for (int id = 0; id < int(kMaxUnits); ++id) {
        const auto it = std::find(m_unit.unitIds.begin(), m_unit.unitIds.end(), id);
        if (it == m_unit.unitIds.end())
            continue;
        const auto index = std::size_t(it - m_unit.unitIds.begin());
        m_unitTabs.push_back({UnitTabLabel(id), DWORD(index)});
        tabbed[index] = true;
    }
    // Units with a higher or a repeated id would otherwise be out of reach.
    for (std::size_t index = 0; index < kMaxUnits; ++index) {
        if (tabbed[index] || !connected[index])
            continue;
        const int id = m_unit.unitIds[index];
        m_unitTabs.push_back(
            {id >= 0 ? UnitTabLabel(id) : "Unit " + std::to_string(index + 1), DWORD(index)});
    }
    std::vector<std::string> labels;
    for (const UnitTab& tab : m_unitTabs)
        labels.push_back(tab.label);
    Controls().SetItems(kTabs, std::move(labels));
}

void CQV70manV2View::RenameCurrentTab(const std::string& label) {
    for (UnitTab& tab : m_unitTabs) {
        if (tab.deviceIndex != m_unit.deviceIndex)
            continue;
        tab.label = label;
        std::vector<std::string> labels;
        for (const UnitTab& each : m_unitTabs)
            labels.push_back(each.label);
        Controls().SetItems(kTabs, std::move(labels));
        return;
    }
}

void CQV70manV2View::OnTabSelected() {
    const int selected = Controls()[kTabs].value;
    if (selected < 0 || std::size_t(selected) >= m_unitTabs.size())
        return;
    m_unit.deviceIndex = m_unitTabs[std::size_t(selected)].deviceIndex;
    RefreshFromUnit();
}

void CQV70manV2View::OnUnitArrivalOrRemoval() {
    ConnectUnits();
}

void CQV70manV2View::RefreshFromUnit() {
    // Nothing of the previously shown unit may reach this unit's file. The
    // model text is no part of that file: it stays until the unit names a
    // model, so a unit that answers no status (still stopping, a failed read)
    // keeps its layout and transfer buttons.
    const std::string model = m_unit.unitPanel.model;
    ResetUnitPanel();
    m_unit.unitPanel.model = model;
    CQVUsb::IdentifyUnit();
    m_unitConnected = false;
    Controls().Enable(kToUnit, false);
    Controls().Enable(kFromUnit, false);

    for (int slot = int(kSlotCount) - 1; slot >= 0; --slot) {
        const int r = CQVUsb::ReadSlotEntry(DWORD(slot));
        if (r == 0) {
            ShowNoUnit();
            MoveValuesToControls();
            return;
        }
        if (r != 1)
            break; // busy or unreadable: the device layer has said so
    }
    m_unitConnected = true;
    UpdateTransferButtons();
    // The file is rewritten from the panel only when it was read or the slot
    // is really empty; a file that could not be read is left as it is.
    if (CQVUsb::ReadUnitInformationFile())
        CQVUsb::WriteUnitInformationFile(false);
    EstimateUnitCapacity();
    ApplyUnitModel();
    CQVUsb::RefreshUnitFreeSpace();
    UpdateProgrammingFreeSpace();
    ReapplySelection();
}

void CQV70manV2View::ApplyUnitModel() {
    const std::string model = m_unit.unitPanel.model;
    const UnitModelLayout* layout = FindUnitLayout(model);
    if (layout == nullptr)
        return;
    if (layout->qv70aExtras) {
        SelectMediaSize(32);
        ApplyUnitLayout(model);
        ApplyProgrammingModel(model);
        ClassifyUnitCard();
        return;
    }
    RenameCurrentTab(model);
    ApplyUnitLayout(model);
    ApplyProgrammingModel(model);
}

void CQV70manV2View::ApplyUnitLayout(const std::string& model) {
    const UnitModelLayout* layout = FindUnitLayout(model);
    if (layout == nullptr)
        return;
    ControlTable& c = Controls();
    for (std::size_t slot = 0; slot < kSlotCount; ++slot)
        c.SetText(SlotButtonId(slot), std::string(SlotLabel(model, int(slot))));
    c.Enable(SlotButtonId(3), layout->row4);
    for (Column column : {Column::FileName, Column::SizeKb, Column::SizeSec, Column::Comment})
        c.Enable(CellId(FormPanel::Unit, 3, column), layout->row4);
    for (std::size_t i = 0; i < kModelRadioCount; ++i)
        if (model == kModelRadioOrder[i])
            c.SetCheck(ModelRadioId(FormPanel::Unit, i), true);
    for (int id : {kPlay, kStop, kFormat})
        c.Show(id, true);
    c.Show(kRecord, layout->record);
    for (int id : kQv70aExtraIds)
        c.Show(id, layout->qv70aExtras);
    if (!layout->row4 && m_selectedSlot == 3)
        m_selectedSlot = 0;
    ApplyRecordRule();
}

void CQV70manV2View::ShowNoUnit() {
    ControlTable& c = Controls();
    for (int id : kUnitButtonIds)
        c.Show(id, false);
    for (int id : {kCapacityGroup, kCapacity16, kCapacity32})
        c.Show(id, false);
    for (std::size_t slot = 0; slot < kSlotCount; ++slot)
        c.SetText(SlotButtonId(slot), "No." + std::to_string(slot + 1) + ":");
    c.Enable(SlotButtonId(3), true);
    for (Column column : {Column::FileName, Column::SizeKb, Column::SizeSec, Column::Comment})
        c.Enable(CellId(FormPanel::Unit, 3, column), true);
}

void CQV70manV2View::ClassifyUnitCard() {
    const BYTE code = CQVUsb::GetMediaCode(nullptr);
    int kind = 0;
    for (const MediaKind& entry : kMediaKinds)
        if (entry.code == code)
            kind = entry.kind;
    if (m_document)
        m_document->SetMediaKind(kind);
}

bool CQV70manV2View::ShownUnitStillThere() {
    const DWORD index = m_unit.deviceIndex;
    const int expected = index < kMaxUnits ? m_unit.unitIds[index] : -1;
    bool reachable = false;
    std::optional<int> actual;
    {
        DeviceRef device;
        if (device->Open(index)) {
            reachable = true;
            WORD reply = 0;
            if (device->SendCommand(kCmdUnitNumber, &reply))
                actual = UnitNumberFromReply(reply);
            device->Close();
        }
    }
    // A unit that does not tell its number is taken at its word: only two
    // known numbers that differ mean that another unit took the index.
    const bool numbersDiffer = expected >= 0 && actual && *actual != expected;
    if (reachable && !numbersDiffer)
        return true;
    ShowMessage(*m_unit.ui, std::string(device_text::kErrorDuringWriting));
    ConnectUnits();
    return false;
}

} // namespace qv70
