// CDlgFindCancel on real widgets: it disables the window under it and gives
// it back, cancels once, never while cancelling is off, and keeps the window
// alive through its pumping.
#include "../qt_test_support.h"
#include "dlg_find_cancel.h"
#include "long_operation.h"
#include "program_exit.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace qv70 {
namespace {

class DlgFindCancel : public test::QtFixture {
protected:
    // Exit state is reset before and after each test, because one test requests program exit and a
    // leftover request would stop the pumping of every later dialog.
    void SetUp() override {
        test::QtApp();
        ProgramExit::ResetForTests();
        main.resize(400, 300);
        main.show();
    }
    void TearDown() override { ProgramExit::ResetForTests(); }
    QWidget main;
};

TEST_F(DlgFindCancel, OpensOverADisabledOwnerAndGivesItBack) {
    {
        // Making the dialog shows it, disables its owner and marks a long operation as running;
        // leaving the braces must undo both.
        CDlgFindCancel dialog(&main);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.isEnabled());
        EXPECT_FALSE(main.isEnabled());
        EXPECT_EQ(dialog.DisabledWindow(), &main);
        EXPECT_EQ(dialog.windowTitle(), "Sonorelay");
        EXPECT_EQ(dialog.CancelButton()->text(), "Cancel");
        EXPECT_TRUE(dialog.StatusLine()->text().isEmpty());
        EXPECT_TRUE(LongOperation::Running());
    }
    EXPECT_TRUE(main.isEnabled());
    EXPECT_FALSE(LongOperation::Running());
}

TEST_F(DlgFindCancel, NestedWindowsComeBackOnlyWhenTheLastOneGoes) {
    QWidget testWindow;
    testWindow.show();
    main.setEnabled(false); // the test window keeps the main window disabled
    {
        // Each dialog gives back only what it took: main was already disabled, so it stays
        // disabled once overMain goes.
        CDlgFindCancel overMain(&main);
        CDlgFindCancel overTest(&testWindow);
        EXPECT_FALSE(testWindow.isEnabled());
    }
    EXPECT_FALSE(main.isEnabled());
    EXPECT_TRUE(testWindow.isEnabled());
    main.setEnabled(true);

    // With two dialogs over one window, the window is enabled again only when the last of them is
    // destroyed.
    auto first = std::make_unique<CDlgFindCancel>(&main);
    auto second = std::make_unique<CDlgFindCancel>(&main);
    first.reset(); // in any order
    EXPECT_FALSE(main.isEnabled());
    second.reset();
    EXPECT_TRUE(main.isEnabled());
}

TEST_F(DlgFindCancel, CancelButtonCancelsOnceAndDisablesItself) {
    CDlgFindCancel dialog(&main);
    EXPECT_FALSE(dialog.PumpAndCheckCancelled());
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.IsCancelled());
    EXPECT_FALSE(dialog.CancelButton()->isEnabled());
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton); // no effect
    EXPECT_TRUE(dialog.PumpAndCheckCancelled());
    EXPECT_TRUE(dialog.isVisible()); // stays until the operation ends
}

TEST_F(DlgFindCancel, EscapeAndCloseBoxCancelButNotWhileCancellingIsOff) {
    // The same checks run once with Escape and once with a close event sent straight to the
    // dialog.
    for (const bool escape : {true, false}) {
        CDlgFindCancel dialog(&main);
        const auto cancelCommand = [&] {
            if (escape) {
                QTest::keyClick(&dialog, Qt::Key_Escape);
            } else {
                QCloseEvent close;
                QApplication::sendEvent(&dialog, &close);
            }
        };
        dialog.EnableCancel(false); // a format the unit is still doing
        EXPECT_FALSE(dialog.CancelButton()->isEnabled());
        cancelCommand();
        EXPECT_FALSE(dialog.IsCancelled());
        EXPECT_TRUE(dialog.isVisible());
        dialog.EnableCancel(true);
        EXPECT_TRUE(dialog.CancelButton()->isEnabled());
        cancelCommand();
        EXPECT_TRUE(dialog.IsCancelled());
        // Neither command closes the dialog; it stays visible whether or not the cancel took
        // effect.
        EXPECT_TRUE(dialog.isVisible());
    }
}

TEST_F(DlgFindCancel, PumpingDeliversWaitingEventsAndCancelsFromThem) {
    CDlgFindCancel dialog(&main);
    dialog.SetStatusText("Writing CHIME.WAV");
    dialog.SetRange(0, 100);
    int delivered = 0;
    QTimer::singleShot(0, &dialog, [&] { ++delivered; });
    // Both timers are due at once; pumping runs them, so the click sets the cancel from inside
    // PumpAndCheckCancelled and the loop ends well before its 1000-step cap.
    QTimer::singleShot(0, &dialog, [&] { dialog.CancelButton()->click(); });
    int steps = 0;
    while (!dialog.PumpAndCheckCancelled() && steps < 1000)
        dialog.SetPos(++steps);
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(dialog.IsCancelled());
    EXPECT_LT(steps, 1000);
    EXPECT_EQ(dialog.StatusLine()->text(), "Writing CHIME.WAV");
}

TEST_F(DlgFindCancel, StopsPumpingOnceTheProgramEnds) {
    CDlgFindCancel dialog(&main);
    int delivered = 0;
    QTimer::singleShot(0, &dialog, [&] { ++delivered; });
    // After an exit request the pump processes no events, so the waiting timer never fires and no
    // cancel is reported.
    ProgramExit::Request();
    EXPECT_FALSE(dialog.PumpAndCheckCancelled());
    EXPECT_EQ(delivered, 0);
}

TEST_F(DlgFindCancel, Screenshot) {
    CDlgFindCancel dialog(&main);
    dialog.SetStatusText("Formatting");
    dialog.SetRange(0, 100);
    dialog.SetPos(40);
    // Lets the dialog paint its text and bar before the screenshot is taken.
    QApplication::processEvents();
    const std::string path = test::SaveScreenshot(dialog, "progress_dialog");
    EXPECT_FALSE(QPixmap(QString::fromStdString(path)).isNull());
}

} // namespace
} // namespace qv70
