// QtUiPort: message boxes keep their default button, filters become Qt's,
// forms shown modeless are waited for without spinning, and every wait ends
// when the program ends.
#include "../qt_test_support.h"
#include "about_dlg.h"
#include "dlg_find_cancel.h"
#include "form_widget.h"
#include "qt_ui_port.h"

#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace qv70 {
namespace {

class QtUiPortTest : public test::QtFixture {
protected:
    void SetUp() override {
        test::QtApp();
        main.show();
        // Main is the owner used when no form is named, for progress windows and for message boxes
        // asked while no form is shown.
        ui.SetMainWindow(&main);
    }
    // Presses Enter (the default button) in the next modal window.
    static void PressEnterInNextModal() {
        // A zero timer fires only once an event loop runs, here the modal window's own loop, so
        // the window exists by then.
        QTimer::singleShot(0, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                QTest::keyClick(modal, Qt::Key_Return);
        });
    }
    QWidget main;
    SystemClock clock;
    QtUiPort ui{clock};
};

TEST_F(QtUiPortTest, FiltersListBothLetterCases) {
    // Each pattern is listed as written and in lower case, *.* becomes * so names without a dot
    // match too, and filters are joined with ;;.
    EXPECT_EQ(QtFileFilter("WAV(*.WAV)|*.WAV|ALL(*.*)|*.*||"), "WAV(*.WAV) (*.WAV *.wav);;ALL(*.*) (*)");
    EXPECT_EQ(QtFileFilter("CSV(QV70.CSV)|QV70.CSV||"), "CSV(QV70.CSV) (QV70.CSV qv70.csv)");
}

TEST_F(QtUiPortTest, MessageBoxAnswersWithItsDefaultButton) {
    PressEnterInNextModal();
    // Enter picks the default button: No for AskYesNoCancel, Retry for a RetryCancel box.
    EXPECT_EQ(AskYesNoCancel(ui, "Write file 'A.WAV'?"), Answer::No);
    PressEnterInNextModal();
    EXPECT_EQ(ui.MessageBox({.text = "Retry?", .buttons = MessageButtons::RetryCancel}), Answer::Retry);
}

TEST_F(QtUiPortTest, ProgressBelongsToTheMainWindowUnlessAFormIsNamed) {
    CAboutDlg form;
    form.Open();
    // Showing the form in a FormWidget makes that widget the window used when the form is named.
    FormWidget shown(form);
    shown.show();
    {
        auto progress = ui.OpenProgress(nullptr);
        EXPECT_EQ(static_cast<CDlgFindCancel*>(progress.get())->DisabledWindow(), &main);
    }
    {
        auto progress = ui.OpenProgress(&form);
        EXPECT_EQ(static_cast<CDlgFindCancel*>(progress.get())->DisabledWindow(), &shown);
        // Only the form's window is disabled; main stays enabled.
        EXPECT_TRUE(main.isEnabled());
    }
}

TEST_F(QtUiPortTest, ModalFormEndsWithItsButtonOrEscape) {
    CAboutDlg about;
    QTimer::singleShot(0, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            QTest::keyClick(modal, Qt::Key_Escape);
    });
    // Escape ends the modal form as kFormCancel; clicking its OK control ends the next one as
    // kFormOk.
    EXPECT_EQ(ui.ShowForm(about, FormMode::Modal, nullptr), kFormCancel);
    CAboutDlg again;
    QTimer::singleShot(0, [&again] { again.Click(CAboutDlg::IDOK_ABOUT); });
    EXPECT_EQ(ui.ShowForm(again, FormMode::Modal, nullptr), kFormOk);
}

TEST_F(QtUiPortTest, ModelessFormDisablesItsOwnerUntilItEnds) {
    CAboutDlg about;
    bool ownerDisabledMeanwhile = false;
    // Runs inside ShowForm's wait: it checks the owner while the form is up, then the close event
    // ends the form as cancelled.
    QTimer::singleShot(0, [&] {
        ownerDisabledMeanwhile = !main.isEnabled();
        QWidget* window = FormWidget::WindowOf(&about);
        ASSERT_NE(window, nullptr);
        QCloseEvent close; // the close box is the cancel command
        QApplication::sendEvent(window, &close);
    });
    EXPECT_EQ(ui.ShowForm(about, FormMode::ModelessUntilClosed, nullptr), kFormCancel);
    EXPECT_TRUE(ownerDisabledMeanwhile);
    EXPECT_TRUE(main.isEnabled());
}

// The main window is disabled under the form: a message box of its own
// would be disabled with it and could not be answered.
TEST_F(QtUiPortTest, MessagesAskedWhileAFormIsShownBelongToItsWindow) {
    // In each mode the outer timer runs inside the form's wait and asks the message box, and the
    // inner timer runs inside the box's own loop and answers it.
    for (FormMode mode : {FormMode::ModelessUntilClosed, FormMode::Modal}) {
        CAboutDlg about;
        QWidget* parent = nullptr;
        bool enabled = false;
        Answer answer = Answer::Cancel;
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(0, [&] {
                QWidget* box = QApplication::activeModalWidget();
                ASSERT_NE(box, nullptr);
                parent = box->parentWidget();
                enabled = box->isEnabled();
                QTest::keyClick(box, Qt::Key_Return);
            });
            answer = ui.MessageBox({.text = "Invalid file."});
            about.Click(CAboutDlg::IDOK_ABOUT);
        });
        EXPECT_EQ(ui.ShowForm(about, mode, nullptr), kFormOk);
        EXPECT_EQ(answer, Answer::Ok);
        EXPECT_TRUE(enabled);
        EXPECT_NE(parent, nullptr);
        EXPECT_NE(parent, &main);
        EXPECT_EQ(ui.OwnerWindow(nullptr), &main); // the form has gone
    }
}

TEST_F(QtUiPortTest, ModelessWaitEndsWhenTheProgramExits) {
    CAboutDlg about;
    // Quitting the event loop ends the modeless wait with 0 although the form never ended, and the
    // owner is enabled again.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    EXPECT_EQ(ui.ShowForm(about, FormMode::ModelessUntilClosed, nullptr), 0);
    EXPECT_FALSE(about.Ended());
    EXPECT_TRUE(main.isEnabled());
    // The quit must not carry over into the event loops of later tests.
    test::ClearQuitState();
}

} // namespace
} // namespace qv70
