// Drops and the file link dialog in real windows (offscreen): a drop event
// sent to a slot row's field reaches the document, and the link dialog,
// opened from its button, joins two files made by sox, which judges the
// result.
#include "../qt_test_support.h"
#include "cd_audio.h"
#include "chain_wave.h"
#include "form_widget.h"
#include "main_form_images.h"
#include "main_frame.h"
#include "main_view_fixture.h"
#include "qt_ui_port.h"
#include "run_process.h"

#include <QDialog>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <filesystem>

namespace qv70::test {
namespace {

using namespace mainform;
namespace fs = std::filesystem;

// A CD device stub whose calls all succeed, handed to CMainFrame.
class NoCd : public CdAudioDevice {
public:
    bool Open() override { return true; }
    bool MediaPresent() override { return true; }
    bool Close() override { return true; }
};

// Real windows; the message boxes and file dialogs answered beforehand.
class AnsweringUiPort : public QtUiPort {
public:
    using QtUiPort::QtUiPort;
    // Records every message text in order and answers with the next queued answer, or Ok once the
    // queue is empty.
    Answer MessageBox(const MessageBoxRequest& request) override {
        asked.push_back(request.text);
        return Next(answers, Answer::Ok);
    }
    // An empty queue gives an empty optional, which plays a cancelled file dialog.
    std::optional<fs::path> OpenFile(const FileDialogRequest&) override { return Next(openFiles, {}); }
    std::optional<fs::path> SaveFile(const FileDialogRequest&) override { return Next(saveFiles, {}); }

    std::deque<Answer> answers;
    std::deque<std::optional<fs::path>> openFiles;
    std::deque<std::optional<fs::path>> saveFiles;
    std::vector<std::string> asked;

private:
    // Pops the front of `queue`, or returns `otherwise` when it is empty, so a question with no
    // scripted answer still returns at once.
    template <typename T>
    static T Next(std::deque<T>& queue, T otherwise) {
        if (queue.empty())
            return otherwise;
        T next = queue.front();
        queue.pop_front();
        return next;
    }
};

// Makes `path` with sox: a tone of `seconds` (16-bit mono, 44.1 kHz).
void Sox(const std::string& path, const char* seconds) {
    // The path is shell-quoted because RunProcess takes the whole command as one string; "-n"
    // gives sox no input file, and the tone comes from synth.
    const auto r =
        RunProcess("sox -n -r 44100 -c 1 -b 16 " + ShellQuote(path) + " synth " + seconds + " sine 440");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

std::string SoxInfo(const std::string& option, const std::string& path) {
    const auto r = RunProcess("sox --i " + option + " " + ShellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Keeps only the first line of sox's output, the value asked for, without the newline.
    return r.output.substr(0, r.output.find('\n'));
}

// A file manager's drag of `path` dropped on `target`; true when taken.
bool DropFile(QWidget& target, const std::string& path) {
    // Sends an enter event and then a drop, both at the widget's center; a taken drop needs both
    // accepted, so a widget refusing the enter counts as not taking it.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    const QPoint middle = target.rect().center();
    QDragEnterEvent enter(middle, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    QDropEvent drop(QPointF(middle), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
    // Runs any work the drop queued before the caller checks the result.
    QApplication::processEvents();
    return enter.isAccepted() && drop.isAccepted();
}

// The shown dialog with `title`, or nullptr.
QDialog* ShownDialog(const QString& title) {
    // Returns the first visible top-level QDialog whose title matches.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget);
            dialog && dialog->isVisible() && dialog->windowTitle() == title)
            return dialog;
    return nullptr;
}

class DropWindowTest : public QtFixture {
protected:
    static void SetUpTestSuite() { LoadDeviceLibraryForTests(); }

    // Members are built in declaration order, so scratch, units, clock and the ui port exist
    // before the working folder, context, view and document that use them.
    DropWindowTest()
        : scratch(QV70_TEST_TMP), units(scratch), workingFolder(scratch.Path()), binding(context) {
        context.ui = &ui;
        context.workingFolder = &workingFolder;
        workingFolder.Prepare();
        view.SetDocument(&document);
        document.OnNewDocument();
        RegisterMainFormImages();
        fs::create_directories(projectFolder);
        // An information file for a QV-70R with four empty rows and project "P", opened so the
        // programming panel has a project folder to save into.
        WriteFileBytes(projectFolder / "QV70.CSV",
                       "QV-70series information file 9999\r\nModel:\r\nQV-70R\r\n"
                       "No.,FILENAME,size(KByte),time(sec),Interval,comment\r\n"
                       "1,(no file),0,0,(no repeat),\r\n2,(no file),0,0,(no repeat),\r\n"
                       "3,(no file),0,0,(no repeat),\r\n4,(no file),0,0,(no repeat),\r\n"
                       "Project:\r\nP\r\nCreater:\r\nme\r\nExplanation:\r\n\x1A");
        EXPECT_TRUE(document.OpenInformationFileAt(projectFolder / "QV70.CSV"));
        // The frame is shown and pending events run so its widgets exist before tests look them up
        // by id.
        frame = std::make_unique<CMainFrame>(view, cd);
        frame->show();
        QApplication::processEvents();
    }

    QWidget* Widget(int id) const { return frame->View()->WidgetFor(id); }

    ScratchDir scratch;
    PluggedUnits units;
    VirtualClock clock;
    AnsweringUiPort ui{clock};
    WorkingFolder workingFolder;
    UnitContext context;
    UnitContextBinding binding;
    bool unlocked = false;
    CQV70manV2View view{context, unlocked};
    CQV70manV2Doc document{ui, view, workingFolder, unlocked, scratch / "PROJECT"};
    NoCd cd;
    std::unique_ptr<CMainFrame> frame;
    // The project folder is the document's base folder plus the project name "P" from the
    // information file.
    const fs::path projectFolder = scratch / "PROJECT/P";
};

TEST_F(DropWindowTest, AFileDroppedOnAProjectRowsFieldReachesTheDocument) {
    const std::string wave = scratch / "NEWS.WAV";
    Sox(wave, "1");
    auto* field = qobject_cast<QLineEdit*>(Widget(CellId(FormPanel::Programming, 1, Column::FileName)));
    ASSERT_NE(field, nullptr);
    // The drop asks one save question, answered Yes.
    ui.answers = {Answer::Yes};
    ASSERT_TRUE(DropFile(*field, wave));
    EXPECT_EQ(ui.asked, std::vector<std::string>{"Save file 'NEWS.WAV'?"});
    // The dropped file is copied byte for byte into the project folder and the field shows its
    // name.
    EXPECT_EQ(ReadFileBytes(projectFolder / "NEWS.WAV"), ReadFileBytes(wave));
    EXPECT_EQ(field->text(), "NEWS.WAV");
    EXPECT_EQ(view.ProgrammingPanel().rows[1].time, "2"); // a second of samples and the header
}

TEST_F(DropWindowTest, TheLinkDialogFromItsButtonJoinsTwoSoxFiles) {
    const std::string first = scratch / "FIRST.WAV";
    const std::string second = scratch / "SECOND.WAV";
    Sox(first, "0.1");
    Sox(second, "0.2");
    const std::string joined = scratch / "JOINED.WAV";
    // The picks are queued in the order of the two Browse clicks, and the save path for Start.
    ui.openFiles = {first, second};
    ui.saveFiles = {joined};
    ui.answers = {Answer::Yes};

    bool seen = false;
    // The button click below blocks until the dialog ends, so this zero-delay timer runs inside
    // the dialog's wait and plays it; exiting with 1 ends that wait if no dialog appears.
    QTimer::singleShot(0, [&] {
        QDialog* dialog = ShownDialog("File link");
        if (dialog == nullptr) {
            ADD_FAILURE() << "no link dialog";
            QCoreApplication::exit(1); // ends the dialog's wait
            return;
        }
        seen = true;
        // The last FormWidget among the dialog's children is the body whose controls are found by
        // id.
        FormWidget* body = nullptr;
        for (QWidget* child : dialog->findChildren<QWidget*>())
            if (auto* form = dynamic_cast<FormWidget*>(child))
                body = form;
        ASSERT_NE(body, nullptr);
        const auto button = [body](int id) { return qobject_cast<QPushButton*>(body->WidgetFor(id)); };
        // While the dialog is open the main window is disabled and its rows take no drop.
        EXPECT_FALSE(frame->isEnabled());
        // The main window's rows take no drop while the dialog is open.
        EXPECT_FALSE(DropFile(*Widget(CellId(FormPanel::Programming, 0, Column::FileName)), first));
        QTest::mouseClick(button(CChainWave::kBrowseFirst), Qt::LeftButton);
        QTest::mouseClick(button(CChainWave::kBrowseSecond), Qt::LeftButton);
        QTest::mouseClick(button(CChainWave::kStart), Qt::LeftButton);
        const auto* created = qobject_cast<QLineEdit*>(body->WidgetFor(CChainWave::kCreatedFile));
        EXPECT_EQ(created->text().toStdString(), joined);
        SaveScreenshot(*dialog, "file_link_dialog");
        QTest::mouseClick(button(CChainWave::kEnd), Qt::LeftButton);
    });
    QTest::mouseClick(qobject_cast<QPushButton*>(Widget(kLinkWaveFiles)), Qt::LeftButton);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(frame->isEnabled());
    EXPECT_EQ(ShownDialog("File link"), nullptr);
    EXPECT_EQ(ui.asked, (std::vector<std::string>{"Write file 'JOINED.WAV'?", "File saved."}));
    // 0.1 s at 44100 Hz is 4410 samples and 0.2 s is 8820, so the joined file holds 13230.
    EXPECT_EQ(SoxInfo("-s", joined), std::to_string(4410 + 8820));
    EXPECT_EQ(SoxInfo("-r", joined), "44100");
    EXPECT_EQ(SoxInfo("-c", joined), "1");
    EXPECT_EQ(SoxInfo("-b", joined), "16");

    // Escape ends a reopened dialog, and the owner comes back.
    QTimer::singleShot(0, [&] {
        QDialog* dialog = ShownDialog("File link");
        if (dialog == nullptr) {
            ADD_FAILURE() << "no link dialog";
            QCoreApplication::exit(1);
            return;
        }
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    QTest::mouseClick(qobject_cast<QPushButton*>(Widget(kLinkWaveFiles)), Qt::LeftButton);
    EXPECT_TRUE(frame->isEnabled());
    EXPECT_EQ(ShownDialog("File link"), nullptr);
}

} // namespace
} // namespace qv70::test
