/*
 * Plays test tones from the unit for as long as the window is open. Each button stores the wanted
 * tone and bumps a request counter. Only the first press enters PlayTones, whose loop stops the
 * unit, sets the panel row's file name and replays the tone in 20-second passes. RunPass pumps
 * messages, so later presses and channel clicks arrive during a pass; the changed counter makes
 * the loop switch tones. The model text picks the button texts, whether the channel radios show
 * and which play call is used.
 */
#include "ctest_r5.h"

#include "cqvusb.h"
#include "test_files.h"
#include "test_form_layout.h"
#include "ui_port.h"

#include <algorithm>

namespace qv70 {

namespace {

constexpr char kQv70A[] = "QV-70A";
constexpr WORD kModeStop = 0;
constexpr std::uint32_t kCheckMs = 250;

struct ToneTexts {
    // Entries are searched in order and the nullptr entry matches any model, so it must stay last.
    const char* model; // nullptr: every other model
    const char* buttons[CTestR5::kToneCount];
};

constexpr ToneTexts kToneTexts[] = {
    {"MC-70QV", {"1kHz", "50Hz", "20kHz", "Mute"}},
    {kQv70A, {"1kHz", "200Hz", "10KHz", "Mute"}},
    {nullptr, {"1kHz", "20Hz", "20kHz", "Mute"}},
};

// The search always finds an entry because of the catch-all, so the result can be used without a
// check.
const ToneTexts& ToneTextsFor(const std::string& model) {
    const auto* found = std::find_if(std::begin(kToneTexts), std::end(kToneTexts),
                                     [&](const ToneTexts& t) { return !t.model || model == t.model; });
    return *found;
}

constexpr TestPlacement kChannel[] = {
    {CTestR5::kChannelGroup, ControlKind::Group, {8, 70, 120, 26}, "Output channel"},
    {CTestR5::kMessage, ControlKind::Radio, {14, 80, 50, 12}, "MESSAGE", 1},
    {CTestR5::kBgm, ControlKind::Radio, {70, 80, 50, 12}, "BGM", 1},
    {CTestR5::kOk, ControlKind::Button, {150, 80, 50, 14}, "OK"},
};

void AddToneRows(Form& form, const ToneTexts& texts) {
    for (int tone = 1; tone <= CTestR5::kToneCount; ++tone) {
        // Tone rows are 15 units apart: tone 3 sits at y = 38, with its bar one unit lower.
        const int y = 8 + (tone - 1) * 15;
        const TestPlacement row[] = {
            {CTestR5::ButtonOfTone(tone), ControlKind::Button, {8, y, 50, 13}, texts.buttons[tone - 1]},
            {CTestR5::BarOfTone(tone), ControlKind::Progress, {64, y + 1, 136, 11}, ""},
        };
        AddPlacements(form, row);
    }
}

void StopUnit() {
    CQVUsb::SetUnitMode(kModeStop);
}

} // namespace

CTestR5::CTestR5(UiPort& ui, std::string model)
    : Form("TEST MODE 5", {208, 102}), m_ui(ui), m_model(std::move(model)) {
    AddToneRows(*this, ToneTextsFor(m_model));
    AddPlacements(*this, kChannel);
    ControlTable& t = Controls();
    // Only QV-70A shows the channel radios; MESSAGE starts checked, matching m_option's starting
    // value of 1.
    const bool channels = m_model == kQv70A;
    for (int id : {int(kChannelGroup), int(kMessage), int(kBgm)})
        t.Show(id, channels);
    t.SetCheck(kMessage, true);
    for (int tone = 1; tone <= kToneCount; ++tone) {
        t.SetRange(BarOfTone(tone), 0, 100);
        On(ButtonOfTone(tone), FormEvent::Clicked, [this, tone] { Choose(tone); });
    }
    On(kMessage, FormEvent::Clicked, [this] { ChooseChannel(1); });
    On(kBgm, FormEvent::Clicked, [this] { ChooseChannel(0); });
    On(kOk, FormEvent::Clicked, [this] { EndDialog(kFormOk); });
}

// Bumping m_request is what tells a running pass to end and the loop to restart with m_wanted.
void CTestR5::Choose(int tone) {
    m_wanted = tone;
    ++m_request;
    if (!m_playing)
        PlayTones();
}

// The radios are set here by hand so that they match m_option.
void CTestR5::ChooseChannel(int option) {
    m_option = option;
    Controls().SetCheck(kMessage, option == 1);
    Controls().SetCheck(kBgm, option == 0);
    // A channel change while a tone is wanted replays that tone on the new channel by going
    // through Choose.
    if (m_wanted != 0)
        Choose(m_wanted);
}

// Runs inside the handler of the first tone button pressed and ends with the
// window (or the program).
void CTestR5::PlayTones() {
    // m_playing keeps later presses from entering this loop again; they only change m_wanted and
    // m_request.
    m_playing = true;
    bool open = true;
    while (open) {
        // The request is copied before playing, so a press during the passes is seen as a change
        // against this copy.
        const unsigned request = m_request;
        m_tone = m_wanted;
        StopUnit();
        // The unit panel row of the chosen tone gets that model's test file name (tone 2 uses
        // index 1).
        CQVUsb::Context().unitPanel.rows[size_t(m_tone - 1)].fileName =
            TestFilesForModel(m_model)[size_t(m_tone - 1)];
        // Passes repeat with the same tone while nothing new is asked; a new request leaves this
        // loop so the outer one picks m_wanted again.
        do {
            StartTone(m_tone);
            open = RunPass(m_tone, request);
            StopUnit();
        } while (open && request == m_request);
    }
    m_playing = false;
}

void CTestR5::StartTone(int tone) {
    const auto slot = DWORD(tone - 1);
    if (m_model == kQv70A)
        CQVUsb::PlaySlotForTestA(slot, DWORD(m_option));
    else
        CQVUsb::PlaySlotForTest(slot);
}

bool CTestR5::RunPass(int tone, unsigned request) {
    Clock& clock = m_ui.GetClock();
    const std::uint64_t start = clock.NowMs();
    Controls().SetValue(BarOfTone(tone), 0);
    for (;;) {
        // Messages are pumped before each check, which is how button clicks reach Choose during a
        // pass.
        if (!m_ui.PumpMessages() || Ended())
            return false;
        if (request != m_request)
            return true;
        clock.SleepMs(kCheckMs);
        // Elapsed time is capped at kPassMs, so the bar never passes 100: after 10 000 ms it shows
        // 10 000 × 100 / 20 000 = 50.
        const std::uint64_t elapsed = std::min<std::uint64_t>(clock.ElapsedSinceMs(start), kPassMs);
        Controls().SetValue(BarOfTone(tone), int(elapsed * 100 / kPassMs));
        if (elapsed >= kPassMs)
            return true;
    }
}

} // namespace qv70
