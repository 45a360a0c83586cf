/*
 * Runs the program's start-up and shut-down around a window-system shell. InitInstance takes the
 * single-instance lock, prepares the working folder, then asks the shell for OLE, the frame and
 * the shell command before it shows the window. OnIdle and ExitInstance clean the working folder,
 * and one global pointer makes the object reachable through TheApp.
 */
#include "qv70man_app.h"

#include "registered_message.h"

namespace qv70 {

// Registered during static initialisation, before any code in main runs.
const unsigned g_wmEnumerateSampleData = RegisterWindowMessage(kWmEnumerateSampleDataName);

namespace {
CQV70manV2App* g_theApp = nullptr;
} // namespace

CQV70manV2App* TheApp() {
    return g_theApp;
}

CQV70manV2App::CQV70manV2App(UiPort& ui, AppShell& shell, AppPlaces places)
    : m_ui(ui), m_shell(shell), m_places(std::move(places)), m_workingFolder(m_places.tempRoot) {
    g_theApp = this;
}

CQV70manV2App::~CQV70manV2App() {
    // Clears the pointer only when it still names this object, so destroying another instance
    // leaves the current one reachable.
    if (g_theApp == this)
        g_theApp = nullptr;
}

bool CQV70manV2App::InitInstance(const std::vector<std::string>& args) {
    // A second instance ends at once, silently, without a window.
    const std::string lockFolder = m_places.lockFolder.empty() ? SingleInstanceFolder() : m_places.lockFolder;
    m_instanceLock = SingleInstanceLock::Acquire(lockFolder);
    if (!m_instanceLock)
        return false;
    if (!m_workingFolder.Prepare())
        return false;
    if (!m_shell.InitOle()) {
        ShowMessage(m_ui, kOleFailedText, MessageIcon::Stop);
        return false;
    }
    // No registry key and no profile: the program keeps no settings and has no
    // recent-file menu.
    if (!m_shell.CreateFrame())
        return false;
    ParseCommandLine(args, m_commandLine);
    if (!m_shell.RunShellCommand(m_commandLine))
        return false;
    m_shell.ShowMainWindow(kMainWindowTitle);
    return true;
}

bool CQV70manV2App::OnIdle(long) {
    m_workingFolder.DeleteRegisteredFiles();
    return false;
}

int CQV70manV2App::ExitInstance() {
    // A folder that was never prepared is left alone.
    if (m_workingFolder.IsPrepared())
        m_workingFolder.RemoveFolder();
    return 0;
}

} // namespace qv70
