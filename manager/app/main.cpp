// QV70man: the manager program.
#include "program_exit.h"
#include "qt_app_shell.h"
#include "qv70man_app.h"
#include "termination_signals.h"

#include <QApplication>

int main(int argc, char** argv) {
    using namespace qv70;
    QApplication qapp(argc, argv); // takes Qt's own options out of argv
    QApplication::setApplicationName("QV70man");

    std::vector<std::string> args;
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        args.push_back(arguments[i].toStdString());

    // Device changes come from the bus's thread; the frame hears them on this one.
    DeviceNotifications().SetMarshal([&qapp](std::function<void()> work) {
        QMetaObject::invokeMethod(&qapp, std::move(work), Qt::QueuedConnection);
    });

    SystemClock clock;
    QtUiPort ui(clock);
    QtAppShell shell(ui);
    CQV70manV2App app(ui, shell);
    // A signal closes the frame like its close box (held back while a long
    // operation runs). Caught from before the working folder exists, so it
    // is always cleaned up.
    const TerminationSignals termination([&shell] {
        if (CMainFrame* frame = shell.Frame())
            frame->close();
        // A window of its own (test mode) would keep the program alive and
        // its wait going: the decided exit ends every loop.
        if (ProgramExit::Requested())
            QCoreApplication::exit(0);
    });
    if (!app.InitInstance(args)) {
        DeviceNotifications().SetMarshal(nullptr);
        return app.ExitInstance();
    }

    shell.StartIdleProcessing(app);
    QObject::connect(&qapp, &QApplication::aboutToQuit, [] { ProgramExit::Request(); });

    const int result = QApplication::exec();
    DeviceNotifications().SetMarshal(nullptr);
    DeviceNotifications().Attach(nullptr);
    app.ExitInstance();
    return result;
}
