/*
 * Lays out one polling window from its readings table: MODEL and ID fields at the top, one row per
 * reading 13 dialog units apart, then OK at the bottom. Each reading's controls are kept in
 * m_controls in the same order as ReadingsOf, so Update and ControlOf use one index for both.
 * OnInitDialog clears every indicator when the window opens. The opener then calls Update with
 * each pair of status words, and ShowModel or ShowUnitNumber as it reads them.
 */
#include "polling_test_window.h"

namespace qv70 {

namespace {

// `test1` shows MODEL and lets the opener rename the model; `unitNumber` shows ID, and only the A1
// row sets it.
struct WindowText {
    const char* caption;
    bool test1;
    bool unitNumber;
};

// Indexed by PollingWindow (CTestS1 carries the caption its window has).
constexpr WindowText kWindowTexts[] = {
    {"TEST MODE 1", true, false},  {"TEST MODE 1", true, false},  {"TEST MODE 1", true, true},
    {"TEST MODE 3", true, false},  {"TEST MODE 2", false, false}, {"TEST MODE 2", false, false},
    {"TEST MODE 2", false, false},
};
static_assert(std::size(kWindowTexts) == kPollingWindowCount, "one row per polling window");

constexpr int kTop = 26;     // first reading row, below MODEL and ID
constexpr int kRowStep = 13; // dialog units a row
constexpr int kWidth = 230;

// For example, R1's eight readings give 26 + 8 * 13 + 26 = 156 dialog units. The OK button sits 20
// units above that bottom edge.
DialogSize SizeFor(PollingWindow window) {
    return {kWidth, kTop + int(ReadingsOf(window).size()) * kRowStep + 26};
}

// `readOnly` defaults to true, so indicators cannot be edited. Labels and OK pass false.
Control MakeControl(int id, ControlKind kind, DialogRect rect, std::string text, bool readOnly = true) {
    Control c;
    c.id = id;
    c.kind = kind;
    c.rect = rect;
    c.text = std::move(text);
    c.readOnly = readOnly;
    return c;
}

} // namespace

PollingTestWindow::PollingTestWindow(PollingWindow window)
    : Form(kWindowTexts[int(window)].caption, SizeFor(window)), m_window(window) {
    ControlTable& t = Controls();
    t.Add(MakeControl(kModel, ControlKind::Edit, {40, 6, 70, 13}, ""));
    t.Add(MakeControl(kId, ControlKind::Edit, {150, 6, 40, 13}, ""));
    t.Show(kModel, IsTest1());
    t.Show(kId, kWindowTexts[int(window)].unitNumber);
    t.Add(MakeControl(100, ControlKind::Static, {8, 8, 30, 10}, "MODEL:", false));
    t.Show(100, IsTest1());
    t.Add(MakeControl(101, ControlKind::Static, {130, 8, 18, 10}, "ID:", false));
    t.Show(101, kWindowTexts[int(window)].unitNumber);
    // Reading controls take ids from 200 upward, clear of the fixed ids 1 to 3 and 100 to 101.
    m_nextId = 200;
    const auto readings = ReadingsOf(window);
    for (size_t i = 0; i < readings.size(); ++i)
        AddReading(readings[i], int(i));
    Control ok = MakeControl(kOk, ControlKind::Button, {kWidth - 58, SizeFor(window).height - 20, 50, 14},
                             "OK", false);
    ok.isDefault = true;
    t.Add(ok);
    On(kOk, FormEvent::Clicked, [this] { EndDialog(kFormOk); });
}

bool PollingTestWindow::IsTest1() const {
    return kWindowTexts[int(m_window)].test1;
}

void PollingTestWindow::AddReading(const StatusReading& reading, int row) {
    ControlTable& t = Controls();
    const int y = kTop + row * kRowStep;
    ReadingControls controls;
    // A reading in the same group as the one above gets a blank label. For example, R1's four "Key
    // SW:" rows show that label once.
    const bool sameGroup = row > 0 && std::string_view(ReadingsOf(m_window)[row - 1].group) == reading.group;
    t.Add(MakeControl(m_nextId++, ControlKind::Static, {8, y + 2, 70, 10}, sameGroup ? "" : reading.group,
                      false));
    switch (reading.show) {
    case ReadingShow::CheckBox: {
        const int id = m_nextId++;
        t.Add(MakeControl(id, ControlKind::CheckBox, {80, y, 80, 12}, reading.item));
        // Keyed by "ON", so Update checks the box exactly when the reading's text is "ON".
        controls.byText.push_back({kOn, id});
        break;
    }
    case ReadingShow::Radios: {
        int x = 80;
        // Each reading gets its own radio group number, so radios of different readings never
        // uncheck each other.
        const int group = row + 1;
        for (const CodeText& choice : reading.texts) {
            Control radio = MakeControl(m_nextId++, ControlKind::Radio, {x, y, 48, 12}, choice.text);
            radio.group = group;
            t.Add(radio);
            controls.byText.push_back({choice.text, radio.id});
            x += 50;
        }
        break;
    }
    case ReadingShow::Field: {
        // A field with its own label moves its edit from x = 80 to x = 124 to make room.
        if (*reading.item)
            t.Add(MakeControl(m_nextId++, ControlKind::Static, {80, y + 2, 40, 10}, reading.item, false));
        const int id = m_nextId++;
        t.Add(MakeControl(id, ControlKind::Edit, {*reading.item ? 124 : 80, y, 60, 12}, ""));
        controls.byText.push_back({"", id});
        break;
    }
    }
    m_controls.push_back(std::move(controls));
}

// For a check box or field, the first and only id is returned whatever `radio` is. For radios,
// only the label must match. m_controls.at throws on an index past the last reading.
int PollingTestWindow::ControlOf(size_t index, std::string_view radio) const {
    const bool radios = ReadingsOf(m_window)[index].show == ReadingShow::Radios;
    for (const auto& [label, id] : m_controls.at(index).byText)
        if (!radios || label == radio)
            return id;
    return 0;
}

// A window is new at every opening: its indicators start cleared.
void PollingTestWindow::OnInitDialog() {
    // ID starts at "0" and every check and edit is cleared, so a reopened window shows nothing
    // from an earlier run.
    ShowUnitNumber("0");
    for (size_t i = 0; i < m_controls.size(); ++i)
        for (const auto& [label, id] : m_controls[i].byText) {
            Controls().SetCheck(id, false);
            if (Controls()[id].kind == ControlKind::Edit)
                Controls().SetText(id, "");
        }
}

// An edit shows the text. A check box or radio is checked only when its key equals the text, so
// A1's "" for code 3 leaves every radio of that group unchecked.
void PollingTestWindow::Update(WORD operating, WORD input) {
    const auto readings = ReadingsOf(m_window);
    for (size_t i = 0; i < readings.size(); ++i) {
        const std::string_view text = ReadingText(readings[i], operating, input);
        for (const auto& [label, id] : m_controls[i].byText) {
            if (Controls()[id].kind == ControlKind::Edit)
                Controls().SetText(id, std::string(text));
            else
                Controls().SetCheck(id, text == label);
        }
    }
}

void PollingTestWindow::ShowModel(const std::string& model) {
    Controls().SetText(kModel, model);
}

void PollingTestWindow::ShowUnitNumber(const std::string& number) {
    Controls().SetText(kId, number);
}

} // namespace qv70
