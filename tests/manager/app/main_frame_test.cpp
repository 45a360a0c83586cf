// The main frame on real widgets: menu, toolbar and status bar as resource
// 128 lists them, placement, commands held back during long operations, and
// device changes injected as the bus will send them.
#include "../qt_test_support.h"
#include "form_widget.h"
#include "long_operation.h"
#include "main_form_ids.h"
#include "main_frame.h"
#include "main_frame_rules.h"
#include "program_exit.h"
#include "qt_app_shell.h"
#include "scratch_dir.h"
#include "scripted_ui_port.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qv70 {
namespace {

// Opens every time and never reports media, so each volume-media change that reaches the check
// ends in the folder-selection callback.
class FakeCd : public CdAudioDevice {
public:
    bool Open() override { return true; }
    bool MediaPresent() override { return false; }
    bool Close() override { return true; }
};

// The frame holds the view and drive it is given, so both are declared, and therefore built,
// before it. TearDown resets ProgramExit because closing the frame sets Requested.
class MainFrameTest : public test::QtFixture {
protected:
    void TearDown() override { ProgramExit::ResetForTests(); }
    // An empty form with the main view's template size, enough for the frame to lay out without a
    // document.
    Form view{"", CQV70manV2View::kTemplateSize};
    FakeCd cd;
    CMainFrame frame{view, cd};
};

// Titles keep their "(&X)" mnemonic markers as the resource writes them. Paste has two shortcuts,
// in this order. The File menu has six actions, with a separator at index 4.
TEST_F(MainFrameTest, MenuAsTheResourceListsIt) {
    QStringList titles;
    for (QAction* menu : frame.menuBar()->actions())
        titles << menu->text();
    EXPECT_EQ(titles, (QStringList{"File(&F)", "Edit(&E)", "View(&V)", "Help(&H)"}));
    EXPECT_EQ(frame.Action(FrameCommand::FileNew)->text(), "New(&N)");
    EXPECT_EQ(frame.Action(FrameCommand::FileNew)->shortcut(), QKeySequence("Ctrl+N"));
    EXPECT_EQ(frame.Action(FrameCommand::EditPaste)->shortcuts(),
              (QList<QKeySequence>{QKeySequence("Ctrl+V"), QKeySequence("Shift+Ins")}));
    EXPECT_EQ(frame.Action(FrameCommand::AppAbout)->text(), "Version Informaition (QV70man)(&A)...");
    const QList<QAction*> file = frame.menuBar()->actions().front()->menu()->actions();
    ASSERT_EQ(file.size(), 6);
    EXPECT_TRUE(file[4]->isSeparator());
}

// Nine toolbar entries with separators at 3 and 7, the same count the resource test checks. The
// tooltip drops the menu's "(&N)" marker. The status bar starts with "Ready" and its key panes
// show their short labels.
TEST_F(MainFrameTest, ToolbarAndStatusBar) {
    const QList<QAction*> buttons = frame.ToolBar()->actions();
    ASSERT_EQ(buttons.size(), 9);
    EXPECT_EQ(buttons[0], frame.Action(FrameCommand::FileNew));
    EXPECT_TRUE(buttons[3]->isSeparator());
    EXPECT_TRUE(buttons[7]->isSeparator());
    EXPECT_EQ(buttons[8], frame.Action(FrameCommand::AppAbout));
    EXPECT_FALSE(buttons[0]->icon().isNull());
    EXPECT_EQ(buttons[0]->toolTip(), "New");
    EXPECT_EQ(frame.statusBar()->currentMessage(), "Ready");
    EXPECT_EQ(frame.StatusPaneLabel(StatusPane::CapsLock)->text(), "CAP");
    EXPECT_EQ(frame.StatusPaneLabel(StatusPane::ScrollLock)->text(), "SCRL");
}

// The expectation is computed from whatever primary screen the platform reports, so the test holds
// on any screen size.
TEST_F(MainFrameTest, NineTenthsOfTheScreenCentred) {
    const QRect screen = QApplication::primaryScreen()->geometry();
    const FrameRect expected = MainFrameRect(screen.width(), screen.height());
    EXPECT_EQ(frame.geometry(), QRect(expected.x, expected.y, expected.width, expected.height));
}

// show() is needed because a child of a hidden window is never visible. Without it the isVisible
// checks would pass whether or not the toggle worked. Toggling also unchecks the menu action.
TEST_F(MainFrameTest, ViewCommandsToggleToolbarAndStatusBar) {
    frame.show();
    EXPECT_TRUE(frame.OnCommand(FrameCommand::ViewToolbar));
    EXPECT_FALSE(frame.ToolBar()->isVisible());
    EXPECT_FALSE(frame.Action(FrameCommand::ViewToolbar)->isChecked());
    frame.OnCommand(FrameCommand::ViewStatusBar);
    EXPECT_FALSE(frame.statusBar()->isVisible());
}

// During the operation the command is refused and its handler is not run. The close is refused
// too, and an idle pass does not perform it while the operation lives.
TEST_F(MainFrameTest, CommandsAndCloseWaitForTheEndOfALongOperation) {
    int saves = 0;
    frame.SetCommandHandler(FrameCommand::FileSave, [&] { ++saves; });
    frame.show();
    {
        LongOperation transfer;
        EXPECT_FALSE(frame.OnCommand(FrameCommand::FileSave)); // Ctrl+S pumped through a cancel check
        EXPECT_FALSE(frame.close());
        frame.OnIdle();
        EXPECT_TRUE(frame.isVisible());
    }
    // saves reaches 1 only through this second call, so the refused save was dropped, not queued.
    // The close, by contrast, is held back and done by the next idle pass.
    EXPECT_TRUE(frame.OnCommand(FrameCommand::FileSave));
    EXPECT_EQ(saves, 1);
    frame.OnIdle(); // the held-back close
    EXPECT_FALSE(frame.isVisible());
    EXPECT_TRUE(ProgramExit::Requested());
}

// The unit's interface class arriving asks for no folder. A volume-media removal reaches the CD
// check, and because the fake drive has no media the folder chooser runs once.
TEST_F(MainFrameTest, DeviceChangesArriveThroughTheNotificationHub) {
    int folderChoices = 0;
    frame.SetSelectSampleFolder([&] { ++folderChoices; });
    DeviceNotifications().Attach(&frame);
    DeviceNotifications().Post({.event = DeviceEvent::Arrival,
                                .type = DeviceType::DeviceInterface,
                                .interfaceClass = kQv70InterfaceClass});
    EXPECT_EQ(folderChoices, 0); // a unit arriving is no reason to ask for a folder
    DeviceNotifications().Post(
        {.event = DeviceEvent::RemoveComplete, .type = DeviceType::Volume, .media = true});
    EXPECT_EQ(folderChoices, 1);
    // Detaching before the fixture destroys the frame keeps the hub from holding a pointer to a
    // dead frame.
    DeviceNotifications().Attach(nullptr);
}

// The real application with the Qt shell, using lock and temp folders inside a scratch folder so
// no user folders are touched. The title is expected with its trailing space exactly.
TEST(QtAppShellTest, StartsWithTitledFrameAndScreenshot) {
    test::QtApp();
    namespace fs = std::filesystem;
    const test::ScratchDir scratch(QV70_TEST_TMP);
    const fs::path root = scratch.Path();
    fs::create_directories(root / "lock");
    fs::create_directories(root / "tmp");
    SystemClock clock;
    QtUiPort ui(clock);
    QtAppShell shell(ui);
    {
        CQV70manV2App app(ui, shell, {(root / "lock").string(), (root / "tmp").string()});
        ASSERT_TRUE(app.InitInstance({}));
        CMainFrame* frame = shell.Frame();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->windowTitle(), "Sonorelay ");
        EXPECT_TRUE(frame->isVisible());
        // Lets pending layout and paint events run so that the grab shows the finished frame.
        QApplication::processEvents();
        test::SaveScreenshot(*frame, "main_frame");
        // What the picture shows: the whole frame, and the main form drawn in
        // it (the inside of a slot's name field in the edit fields' colour).
        const QImage shot = frame->grab().toImage();
        EXPECT_EQ(shot.deviceIndependentSize().toSize(), frame->size());
        auto* form = frame->findChild<FormWidget*>();
        ASSERT_NE(form, nullptr);
        QWidget* name = form->WidgetFor(mainform::CellId(FormPanel::Unit, 0, mainform::Column::FileName));
        ASSERT_NE(name, nullptr);
        ASSERT_TRUE(name->isVisible());
        // A point 4 pixels inside the right edge of the name field, halfway down. The field's text
        // starts at the left, so this point should show only background. It is mapped into frame
        // coordinates because the grab is of the whole frame.
        const QPoint inside = name->mapTo(frame, QPoint(name->width() - 4, name->height() / 2));
        // grab() returns device pixels, so logical coordinates are scaled by the ratio. At a ratio
        // of 2, the point (100, 50) is read at (200, 100).
        const qreal ratio = shot.devicePixelRatio();
        EXPECT_EQ(shot.pixelColor(int(inside.x() * ratio), int(inside.y() * ratio)),
                  name->palette().color(QPalette::Base));
        // Ends the instance while the app object is still alive, so its working folder is removed
        // before the scratch folder goes.
        app.ExitInstance();
    }
}

} // namespace
} // namespace qv70

namespace qv70 {
namespace {

// Registered copies must survive an idle pass that happens inside a modal dialog's loop, and be
// deleted by one in the main loop.
TEST(QtAppShellTest, IdlePassRunsInTheMainLoopButNotInsideADialog) {
    test::QtApp();
    namespace fs = std::filesystem;
    const test::ScratchDir scratch(QV70_TEST_TMP);
    const fs::path root = scratch.Path();
    fs::create_directories(root / "lock");
    fs::create_directories(root / "tmp");
    SystemClock clock;
    QtUiPort ui(clock);
    QtAppShell shell(ui);
    {
        CQV70manV2App app(ui, shell, {(root / "lock").string(), (root / "tmp").string()});
        ASSERT_TRUE(app.InitInstance({}));
        shell.StartIdleProcessing(app);
        // A handler makes a cleaned copy, then a dialog waits (its loop
        // blocks) while the copy is still needed.
        std::optional<std::string> copy;
        bool survivedDialog = false;
        // A zero timeout runs the handler once exec() below starts the main loop.
        QTimer::singleShot(0, [&] {
            copy = app.GetWorkingFolder().MakeCopyPath("CHIME.WAV");
            std::ofstream(*copy) << "cleaned copy";
            QDialog dialog(shell.Frame());
            // Fires inside the dialog's own loop after 100 ms. That gives that loop time to idle,
            // and it records whether the copy was still on disk.
            QTimer::singleShot(100, &dialog, [&] {
                survivedDialog = fs::exists(*copy);
                dialog.accept();
            });
            dialog.exec();
            // Quits the main loop after another 100 ms, so the main loop has time to idle after
            // the dialog closes.
            QTimer::singleShot(100, [] { QCoreApplication::exit(0); }); // the main loop idles meanwhile
        });
        QCoreApplication::exec();
        ASSERT_TRUE(copy);
        EXPECT_TRUE(survivedDialog);
        // The copy is gone only because an idle pass in the main loop removed it, since nothing
        // else here deletes it.
        EXPECT_FALSE(fs::exists(*copy));
        app.ExitInstance();
    }
}

} // namespace
} // namespace qv70
