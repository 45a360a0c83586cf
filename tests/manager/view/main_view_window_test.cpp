// The main form in a real window over two simulated units: what it shows (a
// screenshot kept as a test artefact) and one write through the Write button
// and the progress window.
#include "../qt_test_support.h"
#include "cd_audio.h"
#include "form_widget.h"
#include "main_form_images.h"
#include "main_frame.h"
#include "main_view_fixture.h"
#include "qt_ui_port.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include <deque>

namespace qv70::test {
namespace {

using namespace mainform;

// Every override returns true, so the frame sees a CD device that opens, has media and closes
// without error.
class NoCd : public CdAudioDevice {
public:
    bool Open() override { return true; }
    bool MediaPresent() override { return true; }
    bool Close() override { return true; }
};

// Real windows, with the user's answers to message boxes and the file dialog
// given beforehand; the progress window stays the real one.
class AnsweringUiPort : public QtUiPort {
public:
    using QtUiPort::QtUiPort;
    // Messages are answered from the queued answers in order, and Ok once the queue is empty.
    // Every text asked is recorded, so a test can check that no extra question came.
    Answer MessageBox(const MessageBoxRequest& request) override {
        asked.push_back(request.text);
        if (answers.empty())
            return Answer::Ok;
        const Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Every file dialog returns chosenFile, which stays empty unless a test sets it.
    std::optional<std::filesystem::path> OpenFile(const FileDialogRequest&) override { return chosenFile; }
    // This counts the progress windows opened, then still builds the real one.
    std::unique_ptr<ProgressWindow> OpenProgress(const Form* owner) override {
        ++progressWindows;
        return QtUiPort::OpenProgress(owner);
    }

    std::deque<Answer> answers;
    std::vector<std::string> asked;
    std::optional<std::filesystem::path> chosenFile;
    int progressWindows = 0;
};

// This fixture has the same parts as MainViewTest but shows them in real windows. Members are
// built in declaration order, so the document gets ui, view, workingFolder and unlocked already
// built. Because frame is declared last, it is destroyed first, before the view and CD device it
// was given.
class MainViewWindowTest : public QtFixture {
protected:
    static void SetUpTestSuite() { LoadDeviceLibraryForTests(); }

    MainViewWindowTest()
        : scratch(QV70_TEST_TMP), units(scratch), workingFolder(scratch.Path()), binding(context) {
        context.ui = &ui;
        context.workingFolder = &workingFolder;
        view.SetDocument(&document);
        document.OnNewDocument();
        // The main form's images are registered here, before any test builds a frame.
        RegisterMainFormImages();
    }

    // This looks up a control's widget through the frame, so it is only valid once a test has set
    // frame.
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
};

// Whether `line` shows `text` whole: moving the cursor from its start to its
// end scrolls nothing when it fits.
bool ShowsWhole(QLineEdit& line, const QString& text) {
    // Repainting before each query makes the cursor rectangle reflect the current scroll. If the
    // text scrolled, the cursor's travel from start to end is shorter than the text's advance.
    line.setText(text);
    line.setCursorPosition(0);
    line.repaint();
    const int start = line.inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    line.end(false);
    line.repaint();
    const int end = line.inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    return end - start == QFontMetrics(line.font()).horizontalAdvance(text);
}

// The width Qt's own list gives itself to show every entry whole.
int WidthForEveryEntry(const QComboBox& combo) {
    // This is a throwaway combo with the same font and entries. With AdjustToContents, its size
    // hint is the width Qt needs to show the widest entry.
    QComboBox probe;
    probe.setFont(combo.font());
    for (int i = 0; i < combo.count(); ++i)
        probe.addItem(combo.itemText(i));
    probe.setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return probe.sizeHint().width();
}

// For both panels and all four rows, this checks three things. The twelve-character names,
// including one of wide letters, show whole. Entry 9 of the interval list is the no-repeat choice,
// and the list is wide enough for every entry. The five columns run left to right without overlap.
// Then each panel's last column stays inside its group, and the unit group ends before the PC
// group begins.
TEST_F(MainViewWindowTest, SlotNamesAndIntervalsShowWholeInTheDesignedOrder) {
    frame = std::make_unique<CMainFrame>(view, cd);
    frame->show();
    QApplication::processEvents();
    const Column order[] = {Column::FileName, Column::SizeKb, Column::SizeSec, Column::Comment,
                            Column::Interval};
    for (FormPanel panel : {FormPanel::Unit, FormPanel::Programming}) {
        for (std::size_t row = 0; row < 4; ++row) {
            auto* name = qobject_cast<QLineEdit*>(Widget(CellId(panel, row, Column::FileName)));
            ASSERT_NE(name, nullptr);
            for (const char* text : {"BGM_0001.WAV", "SIGN0010.WAV", "WWWWWWWW.WAV"})
                EXPECT_TRUE(ShowsWhole(*name, text)) << text << " row " << row;
            auto* interval = qobject_cast<QComboBox*>(Widget(CellId(panel, row, Column::Interval)));
            ASSERT_NE(interval, nullptr);
            EXPECT_EQ(interval->itemText(9), "(no repeat)");
            EXPECT_GE(interval->width(), WidthForEveryEntry(*interval)) << "row " << row;
            for (std::size_t i = 1; i < std::size(order); ++i)
                EXPECT_LE(Widget(CellId(panel, row, order[i - 1]))->geometry().right(),
                          Widget(CellId(panel, row, order[i]))->geometry().left())
                    << "row " << row << " column " << i;
        }
    }
    EXPECT_LE(Widget(CellId(FormPanel::Unit, 0, Column::Interval))->geometry().right(),
              Widget(kUnitGroup)->geometry().right());
    EXPECT_LE(Widget(kUnitGroup)->geometry().right(), Widget(kPcGroup)->geometry().left());
    EXPECT_LE(Widget(CellId(FormPanel::Programming, 0, Column::Interval))->geometry().right(),
              Widget(kPcGroup)->geometry().right());
    test::SaveScreenshot(*frame, "main_form_columns");
}

TEST_F(MainViewWindowTest, TwoUnitsShownAndAFileWrittenThroughTheWriteButton) {
    // The units are plugged with id 3 at index 0 and id 0 at index 1. The file goes to index 1.
    units.Plug({"model=QV-70A id=3", "model=QV-70A id=0"});
    ASSERT_EQ(PutUnitFile(1, "HELLO.WAV", Wave(44100)), ERROR_SUCCESS);
    frame = std::make_unique<CMainFrame>(view, cd);
    ui.SetMainWindow(frame.get());
    frame->show();
    QApplication::processEvents();

    auto* tabs = qobject_cast<QTabBar*>(Widget(kTabs));
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    // Tabs are ordered by unit id and labelled id + 1. So id 0 (index 1) is tab 0, labelled "-1",
    // and id 3 is tab 1, labelled "-4". Tab 0 is current, which is why its slot 0 shows HELLO.WAV.
    EXPECT_EQ(tabs->tabText(0), "QV-70A-1");
    EXPECT_EQ(tabs->tabText(1), "QV-70A-4");
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(qobject_cast<QLineEdit*>(Widget(CellId(FormPanel::Unit, 0, Column::FileName)))->text(),
              "HELLO.WAV");
    EXPECT_EQ(qobject_cast<QAbstractButton*>(Widget(SlotButtonId(2)))->text(), "BGM A:");
    EXPECT_TRUE(Widget(kStart)->isVisible());
    EXPECT_EQ(Widget(kPlay)->toolTip(), "Play back selected audio data.");
    test::SaveScreenshot(*frame, "main_form_two_units");

    // Slot 2 ("MESSAGE B:") of the shown unit gets a new file.
    const std::string wave = scratch / "NEWS.WAV";
    WriteFileBytes(wave, Wave(88200));
    ui.chosenFile = wave;
    // Only one Yes is queued. The asked list checked below shows no other question was raised.
    ui.answers = {Answer::Yes}; // "Write file 'NEWS.WAV'?"
    QTest::mouseClick(qobject_cast<QAbstractButton*>(Widget(SlotButtonId(1))), Qt::LeftButton);
    QTest::mouseClick(qobject_cast<QAbstractButton*>(Widget(kWrite)), Qt::LeftButton);
    EXPECT_EQ(ui.asked, (std::vector<std::string>{"Write file 'NEWS.WAV'?"}));
    EXPECT_EQ(ui.progressWindows, 1);
    EXPECT_EQ(UnitFile(1, "NEWS.WAV"), Wave(88200));
    EXPECT_EQ(qobject_cast<QLineEdit*>(Widget(CellId(FormPanel::Unit, 1, Column::FileName)))->text(),
              "NEWS.WAV");
    EXPECT_NE(UnitFile(1, "QV70.CSV")->find("NEWS.WAV"), std::string::npos);
    // Index 0 is the id 3 unit on the other tab, and its card must not receive the file.
    EXPECT_FALSE(UnitFile(0, "NEWS.WAV")) << "the other unit";

    // The other tab shows the other unit.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_EQ(context.deviceIndex, 0u);
    EXPECT_EQ(qobject_cast<QLineEdit*>(Widget(CellId(FormPanel::Unit, 1, Column::FileName)))->text(),
              "(no file)");
    // The window is destroyed here, while the fixture's view, document and units still exist.
    frame.reset();
}

} // namespace
} // namespace qv70::test
