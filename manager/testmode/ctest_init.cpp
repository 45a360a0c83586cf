/*
 * Runs test mode's card initialisation in a fixed-size form. START formats the card through the
 * bench format, writes a blank unit information file and then, if asked, the model's default files
 * from the folder given at that moment. The model text decides which controls show: only QV-70A
 * offers the model radios, and only QV-70R offers the write-defaults box. The radios write
 * straight into the caller's DefaultSetChoice, which picks the default file set. While a run goes
 * on, START, OK and the check box are disabled, and CANCEL only sets a flag that the callbacks
 * read.
 */
#include "ctest_init.h"

#include "bench_format.h"
#include "cqvusb.h"
#include "long_operation.h"
#include "test_form_layout.h"
#include "ui_port.h"

namespace qv70 {

namespace {

// Compared with the model text to decide which controls the form shows.
constexpr char kQv70AText[] = "QV-70A";
constexpr char kQv70RText[] = "QV-70R";

constexpr TestPlacement kLayout[] = {
    {CTestInit::kProgressHeading, ControlKind::Static, {50, 8, 60, 10}, "Progress"},
    {CTestInit::kResultHeading, ControlKind::Static, {166, 8, 34, 10}, "Result"},
    {CTestInit::kFormatLabel, ControlKind::Static, {8, 22, 40, 10}, "Format:"},
    {CTestInit::kFormatBar, ControlKind::Progress, {50, 20, 110, 11}, ""},
    {CTestInit::kFormatResult, ControlKind::Edit, {166, 20, 34, 12}, "", 0, true},
    {CTestInit::kWriteLabel, ControlKind::Static, {8, 37, 40, 10}, "Write:"},
    {CTestInit::kWriteBar, ControlKind::Progress, {50, 35, 110, 11}, ""},
    {CTestInit::kWriteResult, ControlKind::Edit, {166, 35, 34, 12}, "", 0, true},
    {CTestInit::kWriteDefaults, ControlKind::CheckBox, {8, 54, 110, 12}, "&Write default wavefiles"},
    {CTestInit::kNote,
     ControlKind::Static,
     {8, 68, 192, 10},
     "\xE6\xA8\x99\xE6\xBA\x96\xE9\x9F\xB3\xE6\xBA\x90\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3"
     "\x82"
     "\x92\xE6\x9B\xB8\xE8\xBE\xBC\xE3\x81\xBF\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\xE3\x80\x82"},
    {CTestInit::kModelGroup, ControlKind::Group, {8, 82, 192, 26}, "Model"},
    {CTestInit::kQv70A, ControlKind::Radio, {14, 92, 56, 12}, "QV-70A", 1},
    {CTestInit::kDcx500, ControlKind::Radio, {76, 92, 56, 12}, "DCX-500", 1},
    {CTestInit::kQvZ05, ControlKind::Radio, {138, 92, 56, 12}, "QV-Z05", 1},
    {CTestInit::kStart, ControlKind::Button, {8, 114, 50, 14}, "START"},
    {CTestInit::kCancel, ControlKind::Button, {64, 114, 50, 14}, "CANCEL"},
    {CTestInit::kOk, ControlKind::Button, {150, 114, 50, 14}, "OK"},
};

// The radio that shows a stored choice.
int RadioOf(const DefaultSetChoice& choice) {
    // The alternate flag wins over the variant, so a stored DCX-500 choice shows as DCX-500
    // whatever its variant.
    if (choice.alternate)
        return CTestInit::kDcx500;
    return choice.variant != 0 ? CTestInit::kQvZ05 : CTestInit::kQv70A;
}

struct BarProgress final : FnProgressUpdate {
    ControlTable& table;
    explicit BarProgress(ControlTable& t) : table(t) {}
    // The percent comes from the write of the default files and goes straight into the write bar's
    // 0 to 100 range.
    void operator()(std::uint32_t percent) override { table.SetValue(CTestInit::kWriteBar, int(percent)); }
};

// Lets waiting events through; the program ending stops the write too.
struct PumpingCancel final : FnCheckCancel {
    UiPort& ui;
    const bool& cancelled;
    PumpingCancel(UiPort& u, const bool& c) : ui(u), cancelled(c) {}
    bool operator()() override { return !ui.PumpMessages() || cancelled; }
};

} // namespace

CTestInit::CTestInit(UiPort& ui, std::string model, DefaultSetChoice& choice,
                     std::function<std::filesystem::path()> filesFolder)
    : Form("Initialize", {208, 136}), m_ui(ui), m_model(std::move(model)), m_choice(choice),
      m_filesFolder(std::move(filesFolder)) {
    AddPlacements(*this, kLayout);
    ControlTable& t = Controls();
    // Only QV-70A shows the model group and its three radios; for any other model they stay hidden
    // and no radio is checked.
    const bool choices = m_model == kQv70AText;
    for (int id : {int(kModelGroup), int(kQv70A), int(kDcx500), int(kQvZ05)})
        t.Show(id, choices);
    if (choices)
        t.SetCheck(RadioOf(m_choice), true);
    // The write-defaults box shows only for QV-70R but starts checked for every model, so hidden
    // models still write the defaults.
    t.Show(kWriteDefaults, m_model == kQv70RText);
    t.SetCheck(kWriteDefaults, true);
    t.SetRange(kFormatBar, 0, 100);
    t.SetRange(kWriteBar, 0, 100);
    ShowWriteState();
    // Clicking the box updates m_writeDefaults at once, so the bar, the result field and the note
    // follow the box before any START.
    On(kWriteDefaults, FormEvent::Clicked, [this] {
        m_writeDefaults = Controls()[kWriteDefaults].checked;
        ShowWriteState();
    });
    for (int radio : {int(kQv70A), int(kDcx500), int(kQvZ05)})
        On(radio, FormEvent::Clicked, [this, radio] { Choose(radio); });
    On(kStart, FormEvent::Clicked, [this] { Start(); });
    On(kCancel, FormEvent::Clicked, [this] { m_cancelled = true; });
    On(kOk, FormEvent::Clicked, [this] { EndDialog(kFormOk); });
}

void CTestInit::OnCancel() {
    // Escape or the close box during a run cancels only while CANCEL is enabled; during the
    // format, where CANCEL is disabled, they change nothing.
    if (m_running)
        m_cancelled = m_cancelled || Controls()[kCancel].enabled;
    else
        EndDialog(kFormOk);
}

void CTestInit::ShowWriteState() {
    ControlTable& t = Controls();
    t.Enable(kWriteBar, m_writeDefaults);
    t.Enable(kWriteResult, m_writeDefaults);
    t.Show(kNote, !m_writeDefaults);
}

void CTestInit::Choose(int radio) {
    // DCX-500 sets only the alternate flag and keeps the stored variant; the other two radios
    // clear the flag and set the variant to 0 or 1.
    if (radio == kQv70A)
        m_choice = {false, 0};
    else if (radio == kDcx500)
        m_choice.alternate = true;
    else
        m_choice = {false, 1};
}

void CTestInit::Start() {
    ControlTable& t = Controls();
    // The box is read again here, so its state at START decides the run even without a click
    // event.
    m_writeDefaults = t[kWriteDefaults].checked;
    m_cancelled = false; // a CANCEL of an earlier run must not stop this one
    t.SetValue(kFormatBar, 0);
    t.SetValue(kWriteBar, 0);
    t.SetText(kFormatResult, "");
    t.SetText(kWriteResult, "");
    // Disabling these keeps a second START, a change of the box and the end of the dialog out of
    // the running handler.
    for (int id : {int(kStart), int(kOk), int(kWriteDefaults)})
        t.Enable(id, false);
    m_running = true;
    {
        // The busy state lasts only for this block, so it has ended before the buttons are enabled
        // again.
        LongOperation busy;
        Process();
    }
    m_running = false;
    for (int id : {int(kStart), int(kOk), int(kWriteDefaults)})
        t.Enable(id, true);
}

bool CTestInit::Process() {
    ControlTable& t = Controls();
    // CANCEL is off during the format because the format cannot be stopped here; it is enabled
    // again for the write.
    t.Enable(kCancel, false);
    const bool formatted = FormatAndBlank();
    t.Enable(kCancel, true);
    t.SetText(kFormatResult, formatted ? "OK" : "NG");
    // A failed format leaves the write result empty and the write bar as it was.
    if (!formatted)
        return false;
    bool ok = true;
    if (m_writeDefaults) {
        ok = WriteDefaults();
        t.SetText(kWriteResult, ok ? "OK" : "NG");
    } else {
        t.SetText(kWriteResult, "SKIP");
    }
    // Skipped writes also fill the bar to 100; only a failed or cancelled write sets it back to 0.
    t.SetValue(kWriteBar, ok ? 100 : 0);
    return ok;
}

bool CTestInit::FormatAndBlank() {
    const PhaseResult format =
        FormatBenchCard([this](int percent) { Controls().SetValue(kFormatBar, percent); },
                        [this] { return !m_ui.PumpMessages() || m_cancelled; });
    // The blank information file is written only after a format that ended Ok and was not
    // cancelled.
    return format == PhaseResult::Ok && !m_cancelled && CQVUsb::WriteUnitInformationFile(true);
}

bool CTestInit::WriteDefaults() {
    // The default set depends on the model text and on the stored choice's alternate flag and
    // variant.
    const auto& set = CQVUsb::GetPreinstallMediaFileSet(m_model, m_choice.alternate, m_choice.variant);
    BarProgress progress(Controls());
    PumpingCancel checkCancel(m_ui, m_cancelled);
    ProgressCtrlForHdd2Ev callbacks{&progress, &checkCancel};
    // The folder is asked at each write, and the string is kept alive while its c_str pointer is
    // in use.
    const std::string folder = m_filesFolder().string();
    return CQVUsb::WritePreinstallMediaFiles(set, folder.c_str(), callbacks);
}

} // namespace qv70
