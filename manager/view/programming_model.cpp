// The programming panel's model selection: which rows, interval lists and
// card-size choices each model offers.
#include "qv70man_view.h"

namespace qv70 {

namespace {

using namespace mainform;

struct ProgrammingModelLayout {
    std::string_view model;
    bool row4;
    unsigned intervalSlots; // bit n: slot n's interval list is enabled
    bool capacityChoice;    // the SmartMedia capacity group
    bool measuresLargeCard; // m_largeCard follows the unit's card
};

// The first entry also serves texts that name no model of the panel.
constexpr ProgrammingModelLayout kProgrammingModels[] = {
    {"QV-70R", true, 0x0, false, true}, {"MC-70QV", false, 0x1, false, false},
    {"QV-70A", true, 0x0, true, false}, {"QV-70S", true, 0xF, false, false},
    {"M-70S", true, 0xF, false, false},
};

constexpr BYTE kSmallCardCode = 's';

} // namespace

void CQV70manV2View::ApplyProgrammingModel(const std::string& model) {
    ApplyProgrammingLayout(model);
    SelectMediaSize(CQVUsb::GetMediaCode(nullptr) == kSmallCardCode ? 16 : 32);
    UpdateTransferButtons();
}

void CQV70manV2View::ApplyProgrammingLayout(const std::string& model) {
    const ProgrammingModelLayout* layout = &kProgrammingModels[0];
    for (const ProgrammingModelLayout& entry : kProgrammingModels)
        if (entry.model == model)
            layout = &entry;
    ControlTable& c = Controls();
    m_programmingPanel.model = std::string(layout->model);
    for (std::size_t i = 0; i < kModelRadioCount; ++i)
        if (layout->model == kModelRadioOrder[i])
            c.SetCheck(ModelRadioId(FormPanel::Programming, i), true);
    for (Column column : {Column::FileName, Column::SizeKb, Column::SizeSec, Column::Comment})
        c.Enable(CellId(FormPanel::Programming, 3, column), layout->row4);
    for (std::size_t row = 0; row < kSlotCount; ++row)
        c.Enable(CellId(FormPanel::Programming, row, Column::Interval),
                 (layout->intervalSlots >> row & 1) != 0);
    for (int id : {kCapacityGroup, kCapacity16, kCapacity32})
        c.Show(id, layout->capacityChoice);
    if (layout->measuresLargeCard)
        m_largeCard = CQVUsb::UnitCardIsLarge();
}

} // namespace qv70
