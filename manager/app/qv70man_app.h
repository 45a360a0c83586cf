// CQV70manV2App: the application object. It holds the program-wide state and
// runs start-up and shut-down in the order the program has always used; what
// needs the window system (the frame, the document, showing the window) it
// asks of an AppShell, so the start-up rules are tested without a display.
#pragma once

#include "app_state.h"
#include "command_line_info.h"
#include "single_instance.h"
#include "ui_port.h"
#include "working_folder.h"

#include <memory>
#include <string>
#include <vector>

namespace qv70 {

// The window system's side of start-up.
class AppShell {
public:
    virtual ~AppShell() = default;
    // OLE has no counterpart here; a shell may still refuse.
    virtual bool InitOle() { return true; }
    // The single-document template: document CQV70manV2Doc, frame CMainFrame,
    // view CQV70manV2View. False ends the program.
    virtual bool CreateFrame() = 0;
    // The shell command of the command line (normally a new empty document).
    virtual bool RunShellCommand(const CCommandLineInfo& info) = 0;
    virtual void ShowMainWindow(const std::string& title) = 0;
};

inline constexpr const char* kMainWindowTitle = "Sonorelay "; // with its trailing blank
inline constexpr const char* kOleFailedText = "Failed to initialize OLE.";
// The registered message that asks the main view to fill the audition tree,
// registered at program load.
inline constexpr const char* kWmEnumerateSampleDataName = "__Velta_UserWmToEnumerateSampleData__";
extern const unsigned g_wmEnumerateSampleData;

struct AppPlaces {
    std::string lockFolder; // empty: SingleInstanceFolder()
    std::string tempRoot;   // empty: the user's temporary folder
};

class CQV70manV2App : public AppState {
public:
    CQV70manV2App(UiPort& ui, AppShell& shell, AppPlaces places = {});
    ~CQV70manV2App();
    CQV70manV2App(const CQV70manV2App&) = delete;
    CQV70manV2App& operator=(const CQV70manV2App&) = delete;

    // Start-up; false ends the program (silently for a second instance or an
    // unusable working folder). `args` are the arguments after the program name.
    bool InitInstance(const std::vector<std::string>& args);
    // The idle pass: deletes the files registered in the working folder.
    // Returns false: no more idle time is wanted.
    bool OnIdle(long count);
    // Shut-down: empties and removes the working folder.
    int ExitInstance();

    WorkingFolder& GetWorkingFolder() { return m_workingFolder; }
    const CCommandLineInfoEx& CommandLine() const { return m_commandLine; }
    UiPort& Ui() { return m_ui; }

private:
    UiPort& m_ui;
    AppShell& m_shell;
    AppPlaces m_places;
    std::unique_ptr<SingleInstanceLock> m_instanceLock;
    WorkingFolder m_workingFolder;
    CCommandLineInfoEx m_commandLine;
};

// The one application object, or nullptr outside its lifetime.
CQV70manV2App* TheApp();

} // namespace qv70
