/*
 * Builds and owns the main window and its collaborators, and ties them to the event loop.
 * CreateFrame must run first: it fills the unit context and creates the view, document, audition
 * wiring and media editor. It then creates the frame, routes the File and About commands to it,
 * and attaches the shell as the device-change sink. RunShellCommand, ShowMainWindow and
 * StartIdleProcessing use the frame and document it made. The destructor undoes those attachments
 * before the frame goes.
 */
#include "qt_app_shell.h"

#include "about_dlg.h"
#include "form_widget.h"
#include "long_operation.h"
#include "main_form_images.h"
#include "media_editor_window.h"
#include "open_test_mode.h"
#include "toolbar_icons.h"

#include <QAbstractEventDispatcher>
#include <QThread>

namespace qv70 {

QtAppShell::~QtAppShell() {
    // Detaching first means no device change is forwarded to this shell while its members are torn
    // down.
    m_unitNotifications.reset();
    DeviceNotifications().Attach(nullptr);
    m_ui.SetMainWindow(nullptr);
    // The frame's widgets go before the view they show.
    m_frame.reset();
}

bool QtAppShell::CreateFrame() {
    CQV70manV2App* app = TheApp();
    // Without the application nothing is built and false is returned.
    if (app == nullptr)
        return false;
    m_unitContext.ui = &m_ui;
    m_unitContext.workingFolder = &app->GetWorkingFolder();
    m_binding = std::make_unique<UnitContextBinding>(m_unitContext);
    m_view = std::make_unique<CQV70manV2View>(m_unitContext, app->m_testModeUnlocked);
    // The view is made first because the document takes it; SetDocument then links the view back.
    m_document =
        std::make_unique<CQV70manV2Doc>(m_ui, *m_view, app->GetWorkingFolder(), app->m_testModeUnlocked);
    m_view->SetDocument(m_document.get());
    m_audition = std::make_unique<AuditionWiring>(*m_view);
    // These lambdas capture this and read m_document and m_mediaEditor when they run, not when
    // they are set.
    m_view->openTestMode = [this] {
        OpenTestMode([this] { return std::filesystem::path(m_document->ProjectFolder()); });
        m_view->ReapplySelection(); // the model test mode read
    };
    m_mediaEditor = std::make_unique<MediaEditorWindow>(
        m_unitContext, [this] { return m_document->MediaKind(); }, app->m_testModeUnlocked);
    m_view->openMediaEditor = [this] { m_mediaEditor->Show(m_view.get()); };
    RegisterMainFormImages();
    FormWidget::RegisterImage("program-icon", ProgramIcon());
    m_frame = std::make_unique<CMainFrame>(*m_view, m_cd);
    m_frame->SetCommandHandler(FrameCommand::AppAbout, [this] { ShowAbout(); });
    m_audition->AttachFrame(*m_frame, *m_document);
    RouteFileCommands();
    m_ui.SetMainWindow(m_frame.get());
    // The shell is attached only once the frame exists, though OnDeviceChange also answers without
    // one.
    DeviceNotifications().Attach(this);
    m_unitNotifications = std::make_unique<UnitInterfaceNotifications>();
    return true;
}

bool QtAppShell::RunShellCommand(const CCommandLineInfo& info) {
    // The command line has been read by now.
    m_unitContext.deleteIncompleteFiles = g_deleteIncompleteFiles;
    // A shellCommand set on the shell replaces the whole default start-up, including the new
    // document.
    if (shellCommand)
        return shellCommand(info);
    // A new document that fails ends start-up with false, before any file named on the command
    // line is opened.
    if (!m_document->OnNewDocument())
        return false;
    // A project named on the command line is opened into the new document;
    // one that cannot be opened has said so and leaves the document empty.
    if (info.m_nShellCommand == CCommandLineInfo::ShellCommand::FileOpen)
        m_document->OpenInformationFileAt(info.m_strFileName);
    return true;
}

// The frame's File commands (menu, toolbar, accelerators) go to the
// document, as the single-document framework routes them.
void QtAppShell::RouteFileCommands() {
    CQV70manV2Doc& document = *m_document;
    m_frame->SetCommandHandler(FrameCommand::FileNew, [&document] { document.OnFileNew(); });
    m_frame->SetCommandHandler(FrameCommand::FileOpen, [&document] { document.OnFileOpen(); });
    m_frame->SetCommandHandler(FrameCommand::FileSave, [&document] { document.OnFileSave(); });
    m_frame->SetCommandHandler(FrameCommand::FileSaveAs, [&document] { document.OnFileSaveAs(); });
}

void QtAppShell::ShowMainWindow(const std::string& title) {
    m_frame->setWindowTitle(QString::fromStdString(title));
    m_frame->show();
}

bool QtAppShell::OnDeviceChange(const DeviceChange& change) {
    m_unitChange.OnDeviceChange(change);
    // The unit handler hears every change; with no frame the answer is true.
    return m_frame ? m_frame->OnDeviceChange(change) : true;
}

void QtAppShell::StartIdleProcessing(CQV70manV2App& app) {
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     m_frame.get(), [this, &app] {
                         // Only the outermost event loop does idle work: nested loops, such as
                         // those of modal dialogs (level above 1), and long operations skip it.
                         if (QThread::currentThread()->loopLevel() != 1 || LongOperation::Running())
                             return;
                         app.OnIdle(0);
                         if (m_frame)
                             m_frame->OnIdle();
                         m_unitChange.OnIdle();
                     });
}

void QtAppShell::ShowAbout() {
    CAboutDlg about;
    UiPort& ui = m_ui;
    ui.ShowForm(about, FormMode::Modal);
}

} // namespace qv70
