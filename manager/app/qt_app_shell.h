// QtAppShell: the window system's side of start-up: the view form, the main
// frame around it, showing the window, and the shell command.
#pragma once

#include "audition_wiring.h"
#include "cd_audio.h"
#include "main_frame.h"
#include "media_editor_window.h"
#include "qt_ui_port.h"
#include "qv70man_app.h"
#include "qv70man_doc.h"
#include "qv70man_view.h"
#include "unit_device_change.h"
#include "unit_interface_notifications.h"

#include <functional>
#include <memory>

namespace qv70 {

// The shell hears device changes for the frame and the view: the frame looks
// at the CD drive, the view searches the units again when one came or went.
class QtAppShell : public AppShell, public DeviceChangeSink {
public:
    explicit QtAppShell(QtUiPort& ui) : m_ui(ui) {}
    ~QtAppShell() override;

    bool CreateFrame() override;
    bool RunShellCommand(const CCommandLineInfo& info) override;
    void ShowMainWindow(const std::string& title) override;
    bool OnDeviceChange(const DeviceChange& change) override;

    // The document's answer to the shell command (new or open); until the
    // document exists every command succeeds.
    std::function<bool(const CCommandLineInfo&)> shellCommand;

    CMainFrame* Frame() const { return m_frame.get(); }
    // The view and the document; made with the frame.
    CQV70manV2View& View() { return *m_view; }
    CQV70manV2Doc& Document() { return *m_document; }
    // The About command: CAboutDlg, modal.
    void ShowAbout();
    // Runs the application's and the frame's idle pass whenever the main
    // loop runs dry; never inside a modal loop or a long operation (a cleaned
    // copy a dialog is about to use must survive the dialog).
    void StartIdleProcessing(CQV70manV2App& app);

private:
    void RouteFileCommands();

    QtUiPort& m_ui;
    // What the device operations work on: the unit shown by the view.
    UnitContext m_unitContext;
    std::unique_ptr<UnitContextBinding> m_binding;
    std::unique_ptr<CQV70manV2View> m_view;
    std::unique_ptr<CQV70manV2Doc> m_document;
    std::unique_ptr<AuditionWiring> m_audition;
    UnitDeviceChange m_unitChange{[this] {
        if (m_view)
            m_view->OnUnitArrivalOrRemoval();
    }};
    std::unique_ptr<UnitInterfaceNotifications> m_unitNotifications;
    SystemCdAudioDevice m_cd;
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<MediaEditorWindow> m_mediaEditor;
};

} // namespace qv70
