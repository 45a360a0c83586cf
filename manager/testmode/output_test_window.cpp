/*
 * Builds the TEST3 windows from one table row per window: the caption, two row labels and a list
 * of actions. Each action becomes a radio whose click sends the action's command list to the unit
 * and then re-checks the radios of both rows. RowOf indexes kWindows by the OutputWindow value, so
 * that table must keep the enum's order. Reset repeats the window's all-off action; OnInitDialog
 * runs it when the window opens, and TestMode::Outputs runs it again after the window closes.
 */
#include "output_test_window.h"

#include "cqvusb.h"
#include "device_ref.h"

#include <span>

namespace qv70 {

namespace {

// Used as ledAfter only in a window with no row-0 radios. The per-row count in Press starts at 0,
// so it never equals -1.
constexpr int kNone = -1;

struct OutputAction {
    const char* label;
    int row;                        // 0: the LED radios, 1: the busy or front radios
    std::span<const WORD> commands; // sent in order
    int ledAfter;                   // the LED radio checked afterwards (index in row 0), or kNone
    int secondAfter;                // the radio of row 1 checked afterwards
};

// Command lists shared by the action tables. Several labels reuse one list, so each list must stay
// in step with every action that names it.
constexpr WORD kAllOffBusyOff[] = {36, 32};
constexpr WORD kLed1[] = {36, 37, 32};
constexpr WORD kLed2[] = {36, 39, 32};
constexpr WORD kLed3[] = {36, 41, 32};
constexpr WORD kLed4[] = {36, 43, 32};
constexpr WORD kAllOffBusyOn[] = {36, 33};
constexpr WORD kAllOffFrontOff[] = {36, 49};
constexpr WORD kMessageLed[] = {36, 49, 37};
constexpr WORD kBgmLed[] = {36, 49, 39};
constexpr WORD kAllOffFrontOn[] = {36, 48};
constexpr WORD kBusyOn[] = {33};
constexpr WORD kBusyOff[] = {32};

// Row 0 first, in order, then row 1.
constexpr OutputAction kR3[] = {
    {"All OFF", 0, kAllOffBusyOff, 0, 1},
    {"LED 1", 0, kLed1, 1, 1},
    {"LED 2", 0, kLed2, 2, 1},
    {"LED 3", 0, kLed3, 3, 1},
    {"LED 4", 0, kLed4, 4, 1},
    {"ON", 1, kAllOffBusyOn, 0, 0},
    {"OFF", 1, kAllOffBusyOff, 0, 1},
};
// The same LED lists as kR3 in a different order: "Rec LED" sends kLed3 and "Talk LED" sends
// kLed1. ledAfter is the radio's position in this row, not the number of the LED list.
constexpr OutputAction kMC3[] = {
    {"All OFF", 0, kAllOffBusyOff, 0, 1}, {"Rec LED", 0, kLed3, 1, 1},  {"Monitor LED", 0, kLed2, 2, 1},
    {"Play LED", 0, kLed4, 3, 1},         {"Talk LED", 0, kLed1, 4, 1}, {"ON", 1, kAllOffBusyOn, 0, 0},
    {"OFF", 1, kAllOffBusyOff, 0, 1},
};
// Its all-off actions send the front-off and front-on lists, and the table gives this window a
// single reset run.
constexpr OutputAction kA3[] = {
    {"ALL OFF", 0, kAllOffFrontOff, 0, 1}, {"MESSAGE LED", 0, kMessageLed, 1, 1},
    {"BGM LED", 0, kBgmLed, 2, 1},         {"ON", 1, kAllOffFrontOn, 0, 0},
    {"OFF", 1, kAllOffFrontOff, 0, 1},
};
// Only row 1 exists here, so the busy commands are sent bare and no LED radio is checked
// afterwards.
constexpr OutputAction kS3[] = {
    {"ON", 1, kBusyOn, kNone, 0},
    {"OFF", 1, kBusyOff, kNone, 1},
};

struct OutputWindowRow {
    const char* model;
    OutputWindow window;
    const char* caption;
    const char* rowLabels[2];
    std::span<const OutputAction> actions;
    // An index into `actions`. It is 1 for QV-70S, whose all-off is its "OFF" radio, and 0 for
    // every other window.
    size_t resetAction; // the window's all-off action
    int resets;         // how often the reset runs at opening and after closing
};

// Indexed by OutputWindow.
constexpr OutputWindowRow kWindows[] = {
    {"QV-70R", OutputWindow::R3, "TEST MODE 3", {"Front LED:", "Busy output: (USB LED):"}, kR3, 0, 2},
    {"MC-70QV", OutputWindow::MC3, "TEST MODE 3", {"Front LED:", "Busy output:"}, kMC3, 0, 2},
    {"QV-70A", OutputWindow::A3, "TEST MODE 3", {"Rear LED:", "Front LED(REC):"}, kA3, 0, 1},
    {"QV-70S", OutputWindow::S3, "", {"", "Busy output:"}, kS3, 1, 1},
};

// Action i's radio has id 10 + i. Press and RadioOf rely on this to go from an action to its radio
// and back.
constexpr int kFirstRadio = 10;
// The window width is 100 + 5 * 56 + 8 = 388 dialog units, room for the five radios of kR3's and
// kMC3's row 0.
constexpr int kRadioLeft = 100; // after the row labels
constexpr int kRadioStep = 56;

const OutputWindowRow& RowOf(OutputWindow window) {
    return kWindows[int(window)];
}

} // namespace

// "M-70S" has no row of its own and opens the QV-70S window. Any other name must match a row's
// model exactly.
std::optional<OutputWindow> OutputWindowFor(std::string_view model) {
    if (model == "M-70S")
        return OutputWindow::S3;
    for (const OutputWindowRow& row : kWindows)
        if (model == row.model)
            return row.window;
    return std::nullopt;
}

OutputTestWindow::OutputTestWindow(OutputWindow window)
    : Form(RowOf(window).caption, {kRadioLeft + 5 * kRadioStep + 8, 70}), m_window(window) {
    const OutputWindowRow& row = RowOf(window);
    ControlTable& t = Controls();
    // A separate x cursor per row, so the radios of row 1 start at the left edge even though their
    // actions follow row 0's in the table.
    int x[2] = {kRadioLeft, kRadioLeft};
    for (int r = 0; r < 2; ++r) {
        Control label;
        label.id = 2 + r;
        label.kind = ControlKind::Static;
        label.rect = {8, 10 + r * 18, kRadioLeft - 12, 10};
        label.text = row.rowLabels[r];
        t.Add(label);
    }
    for (size_t i = 0; i < row.actions.size(); ++i) {
        const OutputAction& a = row.actions[i];
        Control radio;
        radio.id = kFirstRadio + int(i);
        radio.kind = ControlKind::Radio;
        radio.rect = {x[a.row], 8 + a.row * 18, kRadioStep - 4, 12};
        radio.text = a.label;
        // Groups 1 and 2 keep the two rows as separate radio groups.
        radio.group = a.row + 1;
        x[a.row] += kRadioStep;
        t.Add(radio);
        On(radio.id, FormEvent::Clicked, [this, i] { Press(i); });
    }
    Control ok;
    ok.id = kOk;
    ok.kind = ControlKind::Button;
    ok.rect = {Size().width - 58, 50, 50, 14};
    ok.text = "OK";
    ok.isDefault = true;
    t.Add(ok);
    On(kOk, FormEvent::Clicked, [this] { EndDialog(kFormOk); });
}

int OutputTestWindow::RadioOf(std::string_view label) const {
    const auto actions = RowOf(m_window).actions;
    for (size_t i = 0; i < actions.size(); ++i)
        if (label == actions[i].label)
            return kFirstRadio + int(i);
    return 0;
}

// Commands are sent only if Open succeeds. The DeviceRef scope closes before the checks change,
// and the checks are set either way.
void OutputTestWindow::Press(size_t index) {
    const auto actions = RowOf(m_window).actions;
    const OutputAction& action = actions[index];
    {
        DeviceRef device;
        if (device->Open(CQVUsb::Context().deviceIndex))
            for (WORD command : action.commands)
                device->SendCommand(command, nullptr);
    }
    // The radio checked afterwards in each row: the n-th of that row.
    const int wanted[2] = {action.ledAfter, action.secondAfter};
    // Each row counts its radios in table order. For kR3's "LED 2" (2, 1), row 0 checks its third
    // radio, "LED 2", and row 1 checks its second, "OFF".
    int seen[2] = {0, 0};
    for (size_t i = 0; i < actions.size(); ++i) {
        const int r = actions[i].row;
        if (seen[r]++ == wanted[r])
            Controls().SetCheck(kFirstRadio + int(i), true);
    }
}

// Runs the all-off action `resets` times: twice for QV-70R and MC-70QV, once for the others.
void OutputTestWindow::Reset() {
    for (int n = 0; n < RowOf(m_window).resets; ++n)
        Press(RowOf(m_window).resetAction);
}

} // namespace qv70
