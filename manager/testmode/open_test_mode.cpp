// The entry, the test buttons and the polling loops of test mode.
#include "open_test_mode.h"

#include "cqvusb.h"
#include "ctest_init.h"
#include "ctest_r4.h"
#include "ctest_r5.h"
#include "ctestmain.h"
#include "device_protocol.h"
#include "device_ref.h"
#include "output_test_window.h"
#include "polling_test_window.h"
#include "ui_port.h"

#include <optional>
#include <string>

namespace qv70 {

namespace {

// Wait between two status reads while a TEST1 or TEST2 window is open: 250 ms before the first
// read and before each read after it.
constexpr std::uint32_t kPollMs = 250;

// Sends `command` with no reply buffer, then reads the status word it leaves. Returns nullopt when
// the send fails, and the status is then not read.
std::optional<WORD> ReadStatusAfter(IQv70UsbDevice& device, WORD command) {
    if (!device.SendCommand(command, nullptr))
        return std::nullopt;
    return device.GetStatus();
}

// The model a status word names; none for a word that was not read, a unit
// still stopping (0x0080) or an unknown code: the name then stays.
const char* ModelNamedBy(std::optional<WORD> status) {
    // Checks run in this order: a word that was not read, a unit still stopping and a failed read
    // all give nullptr. Any other word is turned into a model code, and ModelNameForCode decides
    // whether it names a model.
    if (!status || *status == kStatusStopping || *status == kQv70StatusFailed)
        return nullptr;
    return ModelNameForCode(ModelCodeFromStatus(*status));
}

// Runs one test mode session on the bound UnitContext. `m_projectFolder` refers to the caller's
// function, so a TestMode must not outlive the OpenTestMode call that made it.
class TestMode {
public:
    TestMode(UnitContext& context, const std::function<std::filesystem::path()>& projectFolder)
        : m_context(context), m_ui(*context.ui), m_projectFolder(projectFolder) {}

    void Run();

private:
    void RunTest(int test, Ctestmain& window);
    void Poll(int test, Ctestmain& owner);
    void PollOnce(IQv70UsbDevice& device, PollingTestWindow& window);
    void Outputs(Ctestmain& owner);
    void Tones(Ctestmain& owner);
    std::string& Model() { return m_context.unitPanel.model; }

    UnitContext& m_context;
    UiPort& m_ui;
    const std::function<std::filesystem::path()>& m_projectFolder;
};

// The identity is read inside its own scope, so that DeviceRef is released before the main window
// opens. The model name is replaced only when the status names a model; otherwise the unit panel's
// name stays.
void TestMode::Run() {
    std::optional<UnitIdentity> identity;
    {
        DeviceRef device;
        identity = ReadUnitIdentity(
            *device, m_context.deviceIndex, [this](std::uint32_t ms) { m_ui.GetClock().SleepMs(ms); }, true);
    }
    if (identity && ModelNamedBy(identity->status))
        Model() = ModelNamedBy(identity->status);
    Ctestmain window(Model());
    const auto number = identity ? identity->unitNumber : std::nullopt;
    const auto version = identity ? identity->firmwareVersion : std::nullopt;
    window.ShowIdentity(Model(), number ? std::to_string(*number) : "",
                        version ? std::to_string(*version) : "");
    window.onTest = [this, &window](int test) { RunTest(test, window); };
    // Returns only once the main window has closed. The playback routing is then sent on a fresh
    // DeviceRef, with the QV-70A flag taken from the model name as it stands at that point, which
    // TEST1 may have changed.
    m_ui.ShowForm(window, FormMode::ModelessUntilClosed);
    DeviceRef device;
    SendPlayRouting(*device, m_context.deviceIndex, Model() == "QV-70A");
}

// Tests 1 and 2 share one polling path. After it, the main window shows the model again, because
// TEST1 may have renamed it. Any number above 6 does nothing.
void TestMode::RunTest(int test, Ctestmain& window) {
    if (test <= 2) {
        Poll(test, window);
        window.ShowModel(Model());
    } else if (test == 3) {
        Outputs(window);
    } else if (test == 4) {
        CTestR4 memory(m_ui, m_projectFolder);
        m_ui.ShowForm(memory, FormMode::ModelessUntilClosed, &window);
    } else if (test == 5) {
        Tones(window);
    } else if (test == 6) {
        // TEST6 is the only modal test window. It gets the model and the context's default set
        // choice.
        CTestInit init(m_ui, Model(), m_context.defaultSetChoice, m_projectFolder);
        m_ui.ShowForm(init, FormMode::Modal, &window);
    }
}

// TEST5: the window's tone loop has stopped the unit; the outputs go back to
// rest.
void TestMode::Tones(Ctestmain& owner) {
    {
        // The window sits in its own scope, so it is destroyed before the unit is opened to leave
        // test mode. kCmdLeaveTest is sent only if Open succeeds.
        CTestR5 window(m_ui, Model());
        m_ui.ShowForm(window, FormMode::ModelessUntilClosed, &owner);
    }
    DeviceRef device;
    if (device->Open(m_context.deviceIndex)) {
        device->SendCommand(kCmdLeaveTest, nullptr);
        device->Close();
    }
}

// TEST1 and TEST2: the unit stays open while the window polls it.
void TestMode::Poll(int test, Ctestmain& owner) {
    // The unit is opened once for the whole polling loop and released when Poll returns. If the
    // model has no window for this test, nothing is shown.
    DeviceRef device;
    device->Open(m_context.deviceIndex);
    const std::optional<PollingWindow> kind = PollingWindowFor(Model(), test);
    if (!kind)
        return;
    PollingTestWindow window(*kind);
    const auto session = m_ui.OpenModeless(window, &owner);
    // One read per step. The loop ends once WaitStep reports that the window has gone.
    do {
        m_ui.GetClock().SleepMs(kPollMs);
        PollOnce(*device, window);
    } while (!session->WaitStep());
}

// TEST3: after the window has closed, its reset runs again.
void TestMode::Outputs(Ctestmain& owner) {
    const std::optional<OutputWindow> kind = OutputWindowFor(Model());
    if (!kind)
        return;
    OutputTestWindow window(*kind);
    m_ui.ShowForm(window, FormMode::ModelessUntilClosed, &owner);
    window.Reset();
}

// The input word is read before the operating word. A window that does not poll input gets
// kQv70StatusFailed in its place, and a window that does not poll operating status gets 0.
void TestMode::PollOnce(IQv70UsbDevice& device, PollingTestWindow& window) {
    const PollingWindow kind = window.Window();
    const std::optional<WORD> input =
        PollsInputStatus(kind) ? ReadStatusAfter(device, 18) : std::optional<WORD>(kQv70StatusFailed);
    const std::optional<WORD> operating =
        PollsOperatingStatus(kind) ? ReadStatusAfter(device, kCmdSelectOperating) : std::nullopt;
    // Only CTestA1 also asks for the unit number, and it shows the number only when that command
    // succeeds.
    if (kind == PollingWindow::A1) {
        WORD reply = 0;
        if (device.SendCommand(kCmdUnitNumber, &reply))
            window.ShowUnitNumber(std::to_string(UnitNumberFromReply(reply)));
    }
    // TEST1 windows rename the model from the operating word, as Run does, and show the name even
    // when it stays unchanged.
    if (window.IsTest1()) {
        if (const char* model = ModelNamedBy(operating))
            Model() = model;
        window.ShowModel(Model());
    }
    window.Update(operating.value_or(0), input.value_or(kQv70StatusFailed));
}

} // namespace

void OpenTestMode(const std::function<std::filesystem::path()>& projectFolder) {
    TestMode(CQVUsb::Context(), projectFolder).Run();
}

} // namespace qv70
