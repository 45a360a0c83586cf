/*
 * Runs the memory test in a four-row window: each row is a phase's label, bar and result field.
 * START hands RunMemoryTest hooks that draw bars and results into the rows and report a cancel. A
 * cancel comes from the CANCEL button or Escape during a run, or from the program ending. START
 * and OK are disabled for the length of a run, and m_running makes Escape and the close box cancel
 * instead of ending the window.
 */
#include "ctest_r4.h"

#include "long_operation.h"
#include "test_form_layout.h"
#include "ui_port.h"

namespace qv70 {

namespace {

constexpr const char* kRowLabels[kMemoryPhaseCount] = {"Format:", "Write:", "Read:", "Compare:"};

constexpr TestPlacement kButtons[] = {
    {CTestR4::kStart, ControlKind::Button, {8, 70, 50, 14}, "START"},
    {CTestR4::kCancel, ControlKind::Button, {64, 70, 50, 14}, "CANCEL"},
    {CTestR4::kOk, ControlKind::Button, {150, 70, 50, 14}, "OK"},
};

void AddPhaseRows(Form& form) {
    for (int phase = 0; phase < kMemoryPhaseCount; ++phase) {
        // Rows are 15 units apart: the Compare row (phase 3) sits at y = 53.
        const int y = 8 + phase * 15;
        // The ids follow kFirstRow + 3 × phase plus 0, 1 or 2, the same rule as BarOf and
        // ResultOf; for phase 2 they are 16, 17 and 18.
        const TestPlacement row[] = {
            {CTestR4::kFirstRow + 3 * phase, ControlKind::Static, {8, y + 2, 40, 10}, kRowLabels[phase]},
            {CTestR4::BarOf(MemoryPhase(phase)), ControlKind::Progress, {50, y, 110, 11}, ""},
            {CTestR4::ResultOf(MemoryPhase(phase)), ControlKind::Edit, {166, y, 34, 12}, "", 0, true},
        };
        AddPlacements(form, row);
    }
}

} // namespace

CTestR4::CTestR4(UiPort& ui, std::function<std::filesystem::path()> filesFolder)
    : Form("TEST MODE 4", {208, 92}), m_ui(ui), m_filesFolder(std::move(filesFolder)) {
    AddPhaseRows(*this);
    AddPlacements(*this, kButtons);
    On(kStart, FormEvent::Clicked, [this] { Start(); });
    On(kCancel, FormEvent::Clicked, [this] { m_cancelled = true; });
    On(kOk, FormEvent::Clicked, [this] { EndDialog(kFormOk); });
}

void CTestR4::OnCancel() {
    if (m_running)
        m_cancelled = true;
    else
        EndDialog(kFormOk);
}

void CTestR4::Start() {
    ControlTable& t = Controls();
    m_cancelled = false; // a CANCEL of an earlier run must not stop this one
    m_running = true;
    t.Enable(kStart, false);
    t.Enable(kOk, false);
    MemoryTestHooks hooks;
    // The hooks capture the control table by reference and are used only while Start is still
    // running.
    hooks.setBar = [&t](MemoryPhase phase, int percent) { t.SetValue(BarOf(phase), percent); };
    hooks.setResult = [&t](MemoryPhase phase, PhaseResult result) {
        t.SetText(ResultOf(phase), PhaseResultText(result));
    };
    // A false from PumpMessages means the program is ending, and it cancels the test like CANCEL
    // does.
    hooks.cancelled = [this] { return !m_ui.PumpMessages() || m_cancelled; };
    {
        LongOperation busy;
        RunMemoryTest(m_filesFolder(), hooks);
    }
    m_running = false;
    t.Enable(kStart, true);
    t.Enable(kOk, true);
}

} // namespace qv70
