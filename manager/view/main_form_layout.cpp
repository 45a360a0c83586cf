/*
 * Fills the main form's control table. First come the controls that exist once, from
 * kFormControls; then, for the unit panel and the programming panel in turn, an information group
 * with model radios and a slot table. Both panels come from the same tables: a panel adds its id
 * base to each offset and moves each x by its own shift, so the programming copy sits further
 * right. The unit panel shows what the unit holds, so its fields are read-only and its interval
 * boxes disabled.
 */
#include "main_form_layout.h"

#include "panel_content.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv70 {

namespace {

using namespace mainform;

// One control to place: an id (a panel offset in kInfoControls), a kind, a rectangle and a
// caption. Where given, it also has a tool tip, button look, image name and radio group.
struct Placement {
    int id;
    ControlKind kind;
    DialogRect rect;
    const char* caption;
    const char* toolTip = "";
    ButtonLook look = ButtonLook::Standard;
    const char* image = "";
    int group = 0;
};

// The tab strip runs across the top of the form; only its tabs are drawn
// (the panels below carry their own frames), above the panels' captions.
constexpr DialogRect kTabStrip{3, 0, 500, 14};

// The controls that exist once, in tab order.
const Placement kFormControls[] = {
    {kTabs, ControlKind::Tab, kTabStrip, ""},
    {kTestMode, ControlKind::Button, {445, 7, 53, 9}, "Test Mode", "Test Mode"},
    {kUnitGroup, ControlKind::Group, {13, 15, 260, 202}, "Sonorelay Memory"},
    {kControlGroup, ControlKind::Group, {16, 23, 54, 171}, "Control"},
    {kPlay,
     ControlKind::Button,
     {38, 39, 29, 13},
     "Play",
     "Play back selected audio data.",
     ButtonLook::Bitmap,
     "PLAY"},
    {kRecord,
     ControlKind::Button,
     {38, 56, 29, 13},
     "Record",
     "Record selected audio data.",
     ButtonLook::Bitmap,
     "REC"},
    {kStop,
     ControlKind::Button,
     {38, 73, 29, 13},
     "Stop",
     "Stop current playback/recording.",
     ButtonLook::Bitmap,
     "STOP"},
    {kFormat,
     ControlKind::Button,
     {38, 90, 29, 13},
     "Format",
     "Format SmartMedia for Sonorelay.",
     ButtonLook::Drawn},
    {kStart,
     ControlKind::Button,
     {38, 107, 29, 13},
     "Start",
     "Restart Sonorelay broadcast.",
     ButtonLook::Drawn},
    {SlotButtonId(0),
     ControlKind::Radio,
     {18, 141, 50, 9},
     "No.1:",
     "",
     ButtonLook::Standard,
     "",
     kSlotRadios},
    {SlotButtonId(1),
     ControlKind::Radio,
     {18, 154, 50, 9},
     "No.2:",
     "",
     ButtonLook::Standard,
     "",
     kSlotRadios},
    {SlotButtonId(2),
     ControlKind::Radio,
     {18, 167, 50, 9},
     "No.3:",
     "",
     ButtonLook::Standard,
     "",
     kSlotRadios},
    {SlotButtonId(3),
     ControlKind::Radio,
     {18, 180, 50, 9},
     "No.4:",
     "",
     ButtonLook::Standard,
     "",
     kSlotRadios},
    {kInitializeMedia,
     ControlKind::Button,
     {18, 194, 51, 13},
     "Initialize Media",
     "Initialize SmartMedia set in Sonorelay for PC."},
    {kRead, ControlKind::Button, {80, 105, 29, 13}, "Read", "Read selected audio data from Sonorelay."},
    {kWrite, ControlKind::Button, {116, 105, 29, 13}, "Write", "Write audio data into Sonorelay."},
    {kClear, ControlKind::Button, {152, 105, 29, 13}, "Clear", "Delete audio data recorded on Sonorelay."},
    {kRefresh,
     ControlKind::Button,
     {192, 105, 29, 13},
     "Refresh",
     "Display filenames and other details of audio data recorded on Sonorelay."},
    {kConnect, ControlKind::Button, {229, 105, 29, 13}, "Connect", "Search Sonorelays connected to a PC."},
    {kToUnit,
     ControlKind::Button,
     {274, 89, 16, 13},
     "<<",
     "Transfer edited and programmed contents to Sonorelay."},
    {kFromUnit,
     ControlKind::Button,
     {274, 109, 16, 13},
     ">>",
     "Transfer contents recorded on Sonorelay to a PC to display them."},
    {kPcGroup, ControlKind::Group, {292, 15, 209, 202}, "PC HDD"},
    {kEnter,
     ControlKind::Button,
     {304, 105, 29, 13},
     "Enter",
     "Programs audio data to be transferred to Sonorelay."},
    {kDelete, ControlKind::Button, {336, 105, 29, 13}, "Delete", "Delete programmed audio data."},
    {kOpen, ControlKind::Button, {368, 105, 29, 13}, "Open", "Display project data stored in a PC."},
    {kSave, ControlKind::Button, {400, 105, 29, 13}, "Save", "Save display project data to a PC."},
    {kLinkWaveFiles,
     ControlKind::Button,
     {441, 105, 53, 13},
     "Link wave files",
     "Link two audio files to create a new one."},
    {kCapacityGroup, ControlKind::Group, {400, 191, 98, 22}, "SmartMedia capacity"},
    {kCapacity16,
     ControlKind::Radio,
     {403, 200, 33, 10},
     "16 MB",
     "",
     ButtonLook::Standard,
     "",
     kCapacityRadios},
    {kCapacity32,
     ControlKind::Radio,
     {438, 200, 56, 10},
     "32 MB or more",
     "",
     ButtonLook::Standard,
     "",
     kCapacityRadios},
    {kAuditionGroup, ControlKind::Group, {13, 237, 260, 80}, "Wave file audition."},
    {kAuditionTree, ControlKind::ListBox, {21, 247, 183, 66}, ""},
    {kSelectFolder,
     ControlKind::Button,
     {213, 249, 50, 14},
     "Select folder",
     "Select folders including wave files to be auditioned."},
    {kStartAudition,
     ControlKind::Button,
     {213, 272, 50, 14},
     "Start audition",
     "Audition selected wave files at a PC."},
    {kStopAudition, ControlKind::Button, {213, 295, 50, 14}, "Stop audition", "Stop auditioning wave files."},
    {kLogo, ControlKind::Picture, {354, 267, 118, 21}, "logo"},
};

// The information group of a panel, at the unit panel's place; the
// programming panel's lies kInfoShift further right.
const Placement kInfoControls[] = {
    {kInfoGroup, ControlKind::Group, {76, 23, 195, 79}, "Information"},
    {kProjectLabel, ControlKind::Static, {80, 31, 65, 8}, "Project name"},
    {kProjectName, ControlKind::Edit, {80, 39, 65, 12}, ""},
    {kCreatorLabel, ControlKind::Static, {148, 31, 65, 8}, "Creator"},
    {kCreator, ControlKind::Edit, {148, 39, 65, 12}, ""},
    {kExplanationLabel, ControlKind::Static, {80, 51, 133, 7}, "Explanation"},
    {kExplanation, ControlKind::MultiLineEdit, {80, 58, 133, 36}, ""},
    {kModelGroup, ControlKind::Group, {216, 31, 49, 68}, "Model"},
};
// The programming panel's information group starts at 76 + 224 = 300, inside the PC group that
// starts at 292.
constexpr int kInfoShift = 224;
// Index i of kModelRadioY places the radio for kModelRadioOrder[i], 11 units below the one before
// it.
constexpr int kModelRadioX = 220;
constexpr int kModelRadioY[] = {41, 52, 63, 74, 85};

// The slot table of a panel: column heads, rows and the free-space row; the
// programming panel's lies kTableShift further right.
struct TableColumn {
    Column column;
    int x;
    int width;
    ControlKind kind;
    int headId;
    const char* head;
    bool twoLineHead;
    std::string_view fitText; // shown whole whatever the font
};

// A slot's file keeps its PC file's 8.3 name; this one is as wide as such a
// name of a wave file gets.
constexpr std::string_view kWidestSlotFileName = "WWWWWWWW.WAV";

// The longest interval text by character count, keeping the first one on a tie; empty when there
// are none.
constexpr std::string_view LongestIntervalText() {
    std::string_view longest;
    for (std::string_view text : kIntervalTexts)
        if (text.size() > longest.size())
            longest = text;
    return longest;
}

// Columns run left to right with at most one unit between them; for example, 122 + 27 = 149 is
// where the seconds column starts. The free-space row takes entries 1 and 2 by position, so the
// two size columns must stay there.
const TableColumn kColumns[kColumnCount] = {
    {Column::FileName, 74, 47, ControlKind::Edit, kHeadFileName, "Filename", false, kWidestSlotFileName},
    {Column::SizeKb, 122, 27, ControlKind::Edit, kHeadSizeKb, "Size\n KByte", true, {}},
    {Column::SizeSec, 149, 20, ControlKind::Edit, kHeadSizeSec, "Size\n Sec", true, {}},
    {Column::Comment, 170, 56, ControlKind::Edit, kHeadComment, "Comment", false, {}},
    {Column::Interval, 226, 42, ControlKind::ComboBox, kHeadInterval, "Interval", false,
     LongestIntervalText()},
};
// This is not the information shift: the programming table starts at 74 + 228 = 302.
constexpr int kTableShift = 228;
// Indexed by row for every row below kSlotCount; rows are 13 apart and 12 high, leaving one unit
// between them.
constexpr int kRowY[] = {139, 152, 165, 178};
constexpr int kRowHeight = 12;
constexpr int kIntervalListHeight = 100; // the list opened below the field
// One row step below the last slot row: 178 + 13 = 191.
constexpr int kFreeSpaceY = 191;

// With the default base and shift, a form-level control keeps its listed id and place. With base
// 3000 and shift 224, kProjectName (offset 2) becomes id 3002 at x 304.
Control FromPlacement(const Placement& p, int idBase = 0, int shift = 0) {
    Control c;
    c.id = idBase + p.id;
    c.kind = p.kind;
    c.rect = p.rect;
    c.rect.x += shift;
    c.text = p.caption;
    c.toolTip = p.toolTip;
    c.look = p.look;
    c.image = p.image;
    c.group = p.group;
    return c;
}

// Each interval box gets its own copy of the texts.
std::vector<std::string> IntervalItems() {
    return {kIntervalTexts.begin(), kIntervalTexts.end()};
}

void AddInformation(ControlTable& controls, FormPanel panel) {
    const int base = PanelBase(panel);
    // The unit panel keeps the listed places.
    const int shift = panel == FormPanel::Unit ? 0 : kInfoShift;
    const bool unit = panel == FormPanel::Unit;
    for (const Placement& p : kInfoControls) {
        Control c = FromPlacement(p, base, shift);
        // Only the unit panel's text fields are read-only; the programming panel's fields stay
        // editable.
        c.readOnly = unit && (p.kind == ControlKind::Edit || p.kind == ControlKind::MultiLineEdit);
        // Name and creator share the name limit; the explanation has its own.
        if (p.id == kProjectName || p.id == kCreator)
            c.maxLength = int(kMaxNameChars);
        if (p.id == kExplanation)
            c.maxLength = int(kMaxExplanationChars);
        controls.Add(std::move(c));
    }
    // The model radios are built apart from kInfoControls, because their ids come from
    // ModelRadioId and their heights from kModelRadioY.
    for (std::size_t i = 0; i < kModelRadioCount; ++i) {
        Control radio;
        radio.id = ModelRadioId(panel, i);
        radio.kind = ControlKind::Radio;
        radio.rect = {kModelRadioX + shift, kModelRadioY[i], 43, 10};
        radio.text = kModelRadioOrder[i];
        // Each panel has its own radio group, which keeps the two panels' model choices apart.
        radio.group = unit ? kUnitModelRadios : kProgrammingModelRadios;
        controls.Add(std::move(radio));
    }
}

void AddTable(ControlTable& controls, FormPanel panel) {
    const int shift = panel == FormPanel::Unit ? 0 : kTableShift;
    const bool unit = panel == FormPanel::Unit;
    for (const TableColumn& col : kColumns) {
        Control head;
        head.id = PanelId(panel, col.headId);
        // A two-line head starts at y 121 and is 16 high; a one-line head starts at 125 and is 8
        // high.
        head.rect = col.twoLineHead ? DialogRect{col.x + shift, 121, col.width, 16}
                                    : DialogRect{col.x + shift, 125, col.width, 8};
        head.text = col.head;
        controls.Add(std::move(head));
    }
    // Cell ids follow CellId: row 2's comment cell on the programming panel is 3000 + 100 + 20 + 3
    // = 3123.
    for (std::size_t row = 0; row < kSlotCount; ++row) {
        for (const TableColumn& col : kColumns) {
            Control cell;
            cell.id = CellId(panel, row, col.column);
            cell.kind = col.kind;
            // A combo box's rectangle includes its dropped list, so it is 100 high rather than a
            // row's 12.
            cell.rect = {col.x + shift, kRowY[row], col.width,
                         col.kind == ControlKind::ComboBox ? kIntervalListHeight : kRowHeight};
            // Names come only through the programming operations; sizes and
            // times are measured; the unit panel shows what the unit holds.
            cell.readOnly = unit || col.column != Column::Comment;
            // File-name cells take a drop even where they are read-only, on both panels.
            if (col.column == Column::FileName) {
                cell.maxLength = int(kMaxFileNameChars);
                cell.acceptsFiles = true; // a wave file dropped on a row
            }
            if (col.column == Column::Comment)
                cell.maxLength = int(kMaxNameChars);
            cell.fitText = std::string(col.fitText);
            if (col.kind == ControlKind::ComboBox) {
                cell.items = IntervalItems();
                // Each interval box starts at kNoRepeat.
                cell.value = kNoRepeat;
                // On the unit panel the box is also disabled, so its choice cannot be changed.
                cell.enabled = !unit;
            }
            controls.Add(std::move(cell));
        }
    }
    Control label;
    label.id = PanelId(panel, kFreeSpaceLabel);
    // The label takes the file-name column's place, 2 units lower, so its 8-unit text is centred
    // on the 12-unit fields: both centre at 197.
    label.rect = {kColumns[0].x + shift, kFreeSpaceY + 2, kColumns[0].width, 8};
    label.text = "Free space";
    controls.Add(std::move(label));
    // The free-space fields sit under the KByte and seconds columns and are always read-only.
    for (const auto& [id, col] : {std::pair{kFreeKb, kColumns[1]}, std::pair{kFreeSec, kColumns[2]}}) {
        Control field;
        field.id = PanelId(panel, id);
        field.kind = ControlKind::Edit;
        field.rect = {col.x + shift, kFreeSpaceY, col.width, kRowHeight};
        field.readOnly = true;
        controls.Add(std::move(field));
    }
}

} // namespace

void AddMainFormControls(ControlTable& controls) {
    // Form-level controls go in first, in the listed order, with their listed ids.
    for (const Placement& p : kFormControls)
        controls.Add(FromPlacement(p));
    for (FormPanel panel : {FormPanel::Unit, FormPanel::Programming}) {
        // The unit panel comes first; each panel adds its information group before its table.
        AddInformation(controls, panel);
        AddTable(controls, panel);
    }
}

} // namespace qv70
