#include "qt_app_shell.h"

#include "about_dlg.h"
#include "form_widget.h"
#include "long_operation.h"
#include "toolbar_icons.h"

#include <QAbstractEventDispatcher>
#include <QThread>

namespace qv70 {

QtAppShell::~QtAppShell() {
    DeviceNotifications().Attach(nullptr);
    m_ui.SetMainWindow(nullptr);
}

bool QtAppShell::CreateFrame() {
    FormWidget::RegisterImage("program-icon", ProgramIcon());
    m_frame = std::make_unique<CMainFrame>(m_view, m_cd);
    m_frame->SetCommandHandler(FrameCommand::AppAbout, [this] { ShowAbout(); });
    m_ui.SetMainWindow(m_frame.get());
    DeviceNotifications().Attach(m_frame.get());
    return true;
}

bool QtAppShell::RunShellCommand(const CCommandLineInfo& info) {
    return !shellCommand || shellCommand(info);
}

void QtAppShell::ShowMainWindow(const std::string& title) {
    m_frame->setWindowTitle(QString::fromStdString(title));
    m_frame->show();
}

void QtAppShell::StartIdleProcessing(CQV70manV2App& app) {
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     m_frame.get(), [this, &app] {
                         if (QThread::currentThread()->loopLevel() != 1 || LongOperation::Running())
                             return;
                         app.OnIdle(0);
                         if (m_frame)
                             m_frame->OnIdle();
                     });
}

void QtAppShell::ShowAbout() {
    CAboutDlg about;
    UiPort& ui = m_ui;
    ui.ShowForm(about, FormMode::Modal);
}

} // namespace qv70
