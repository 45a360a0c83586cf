// The program started with a project file, through the real start-up and
// the real shell: the window shows the project, an edit typed into the
// window and the File menu's Save write it back.
#include "../qt_test_support.h"
#include "form_widget.h"
#include "main_form_ids.h"
#include "qt_app_shell.h"
#include "scoped_env.h"
#include "scratch_dir.h"

#include <QAction>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <gtest/gtest.h>

namespace qv70 {
namespace {

using namespace mainform;
namespace fs = std::filesystem;

// A Windows-1252 project "Café" with one wave file named.
constexpr const char* kProjectFile =
    "QV-70series information file 9399\r\nModel:\r\nQV-70S\r\n"
    "No.,FILENAME,size(KByte),time(sec),Interval,comment\r\n"
    "1,CHIME.WAV,20,1,(no repeat),Caf\xE9 chime\r\n"
    "2,(no file),0,0,30sec,\r\n"
    "3,(no file),0,0,(no repeat),\r\n"
    "4,(no file),0,0,(no repeat),\r\n"
    "Project:\r\nCaf\xE9\r\nCreater:\r\nme\r\nExplanation:\r\nmorning\r\n\x1A";

class ProjectOnCommandLineTest : public test::QtFixture {
protected:
    ProjectOnCommandLineTest() {
        fs::create_directories(root / "lock");
        fs::create_directories(root / "tmp");
        fs::create_directories(project);
        test::WriteFileBytes(project / "QV70.CSV", kProjectFile);
    }
    ~ProjectOnCommandLineTest() override { app.ExitInstance(); }

    QLineEdit* Line(int id) const { return qobject_cast<QLineEdit*>(shell.Frame()->View()->WidgetFor(id)); }

    const test::ScratchDir scratch{QV70_TEST_TMP};
    const fs::path root = scratch.Path();
    const fs::path project = root / "projects/Caf\xE9";
    // New documents prepare their project root here, not in the user's home.
    const test::ScopedEnv dataHome{"XDG_DATA_HOME", (root / "data").string()};
    const test::ScopedEnv codePage{"QV70_ANSI_CODEPAGE", std::nullopt};
    SystemClock clock;
    QtUiPort ui{clock};
    QtAppShell shell{ui};
    CQV70manV2App app{ui, shell, {(root / "lock").string(), (root / "tmp").string()}};
};

TEST_F(ProjectOnCommandLineTest, ShowsTheProjectAndTheFileMenuSavesIt) {
    ASSERT_TRUE(app.InitInstance({(project / "QV70.CSV").string()}));
    CMainFrame* frame = shell.Frame();
    QApplication::processEvents();
    const FormPanel pc = FormPanel::Programming;
    EXPECT_EQ(Line(PanelId(pc, kProjectName))->text(), QString::fromUtf8("Caf\u00e9"));
    EXPECT_EQ(Line(CellId(pc, 0, Column::FileName))->text(), "CHIME.WAV");
    EXPECT_EQ(Line(CellId(pc, 0, Column::Comment))->text(), QString::fromUtf8("Caf\u00e9 chime"));
    EXPECT_EQ(Line(CellId(pc, 1, Column::FileName))->text(), "(no file)");
    EXPECT_EQ(shell.Document().InfoFilePath(), (project / "QV70.CSV").string());
    const QImage shot(QString::fromStdString(test::SaveScreenshot(*frame, "project_on_command_line")));
    EXPECT_EQ(shot.size(), frame->size());

    // The creator typed into the window, then File > Save from the menu bar.
    QLineEdit* creator = Line(PanelId(pc, kCreator));
    creator->selectAll();
    QTest::keyClicks(creator, "Zo");
    // A letter beyond the keyboard's keys arrives as an input method's text.
    QInputMethodEvent accent;
    accent.setCommitString(QString::fromUtf8("\u00eb"));
    QApplication::sendEvent(creator, &accent);
    QMenu* file = frame->menuBar()->actions().front()->menu();
    ASSERT_NE(file, nullptr);
    QAction* save = file->actions().at(2);
    ASSERT_EQ(save, frame->Action(FrameCommand::FileSave));
    save->trigger();

    const std::string saved = test::ReadFileBytes(project / "QV70.CSV");
    EXPECT_NE(saved.find("\r\nCreater:\r\nZo\xEB\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\r\nProject:\r\nCaf\xE9\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("1,CHIME.WAV,20,1,(no repeat),Caf\xE9 chime\r\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.substr(0, 33), "QV-70series information file 9399");
}

TEST_F(ProjectOnCommandLineTest, AFileThatIsNoInformationFileSaysErrorAndStartsEmpty) {
    test::WriteFileBytes(project / "QV70.CSV", "Some other file\r\n");
    // The user answers the message box the start-up shows.
    QStringList shown;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown << box->text();
            box->accept();
        }
    });
    answer.start(10);
    ASSERT_TRUE(app.InitInstance({(project / "QV70.CSV").string()}));
    answer.stop();
    EXPECT_EQ(shown, QStringList{"Error"});
    EXPECT_TRUE(shell.Frame()->isVisible());
    EXPECT_EQ(Line(PanelId(FormPanel::Programming, kProjectName))->text(), "");
    EXPECT_EQ(Line(CellId(FormPanel::Programming, 0, Column::FileName))->text(), "(no file)");
    EXPECT_EQ(shell.Document().InfoFilePath(), "");
    EXPECT_EQ(test::ReadFileBytes(project / "QV70.CSV"), "Some other file\r\n");
}

} // namespace
} // namespace qv70
