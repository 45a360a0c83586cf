// The audition tree on Qt: the widget follows the view's tree, reports
// double clicks, drags one local-file URL in the file's own case, and shows
// "(No Disk)" without buttons or dragging. A screenshot of the filled tree
// over the main form is kept as a test artefact.
#include "../qt_test_support.h"
#include "audition_fixture.h"
#include "form_widget.h"
#include "main_form_images.h"
#include "qt_sample_icons.h"
#include "run_process.h"
#include "sample_tree_widget.h"

#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <filesystem>

namespace qv70::test {
namespace {

namespace fs = std::filesystem;

class SampleTreeWidgetTest : public QtFixture, protected AuditionForm {
protected:
    // The view gets its icons, and the main form's images are registered, before the form is built
    // and the tree widget is attached. tree is a plain pointer returned by the attach call.
    SampleTreeWidgetTest() {
        view.SetSampleIcons(&icons);
        RegisterMainFormImages();
        form = std::make_unique<FormWidget>(view);
        tree = AttachSampleTreeWidget(*form, view, icons);
    }

    // A second of tone, made by sox, as the sample disc would hold it.
    void Tone(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        // Makes a one-second 440 Hz sine at 44100 Hz, 16-bit mono, which needs sox on the PATH.
        // ShellQuote covers the space in "Sample data", and a failure prints sox's output.
        const ProcessResult made =
            RunProcess("sox -n -r 44100 -b 16 -c 1 " + ShellQuote(path) + " synth 1 sine 440");
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }

    void FillFrom(const std::string& root) {
        // The widget is never filled directly: it follows the view's tree after the document's
        // root is set and the view fills.
        document.SetSampleRoot(root);
        view.FillSampleTree();
    }

    QtSampleIcons icons;
    std::unique_ptr<FormWidget> form;
    SampleTreeWidget* tree = nullptr;
};

TEST_F(SampleTreeWidgetTest, ShowsTheFilledTreeAndPlaysADoubleClickedWave) {
    const std::string root = scratch / "Sample data";
    Tone(root + "/BGM/BGM_0001.WAV");
    Tone(root + "/BGM/BGM_0002.WAV");
    Tone(root + "/Sign/SIGN0010.WAV");
    Tone(root + "/Sign/Sign0025.wav");
    Tone(root + "/Chime.wav");
    FillFrom(root);

    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* rootItem = tree->topLevelItem(0);
    EXPECT_EQ(rootItem->text(0).toStdString(), root);
    // BGM, Chime.wav, Sign is name order ignoring case, with folders and files sorted together.
    ASSERT_EQ(rootItem->childCount(), 3);
    EXPECT_EQ(rootItem->child(0)->text(0), "BGM");
    EXPECT_EQ(rootItem->child(1)->text(0), "Chime.wav");
    EXPECT_EQ(rootItem->child(2)->text(0), "Sign");
    EXPECT_FALSE(rootItem->child(0)->icon(0).isNull());
    EXPECT_TRUE(tree->rootIsDecorated());
    EXPECT_TRUE(tree->dragEnabled());
    EXPECT_EQ(tree->geometry(), form->WidgetFor(mainform::kAuditionTree)->geometry());

    QTreeWidgetItem* sign = rootItem->child(2);
    tree->expandItem(rootItem->child(0));
    tree->expandItem(sign);
    // Sign0025.wav sorts after SIGN0010.WAV when case is ignored, so it is child 1. Selecting it
    // must make the view report that item's id.
    tree->setCurrentItem(sign->child(1));
    EXPECT_EQ(view.SelectedSampleItem(), SampleTreeWidget::ItemId(sign->child(1)));
    // Emitting the signal stands in for a real double click. The player must record one "play"
    // call with the path in the file's own case.
    emit tree->itemDoubleClicked(sign->child(1), 0);
    EXPECT_EQ(player.calls, std::vector<std::string>{"play " + root + "/Sign/Sign0025.wav"});

    form->show();
    // The form must be exposed before SaveScreenshot grabs it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    SaveScreenshot(*form, "audition_tree");
}

TEST_F(SampleTreeWidgetTest, ADragCarriesOneLocalFileUrlInTheFilesOwnCase) {
    const std::string path = scratch / "Mixed Case/Sign0025.Wav";
    // SampleDragData hands back a new QMimeData that the unique_ptr owns here. The path has a
    // space and mixed case, and must come back unchanged from the URL.
    std::unique_ptr<QMimeData> data(SampleDragData(path));
    ASSERT_TRUE(data->hasUrls());
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_TRUE(data->urls()[0].isLocalFile());
    EXPECT_EQ(data->urls()[0].toLocalFile().toStdString(), path);
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
}

TEST_F(SampleTreeWidgetTest, NoDiskStandsAloneWithoutButtonsOrDragging) {
    Tone(scratch / "s/a.wav");
    // A real folder is filled first, so "(No Disk)" must replace a populated tree and switch
    // decoration and dragging back off.
    FillFrom(scratch / "s");
    FillFrom(std::string(kNoDisk));
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "(No Disk)");
    EXPECT_TRUE(tree->topLevelItem(0)->icon(0).isNull());
    EXPECT_FALSE(tree->rootIsDecorated());
    EXPECT_FALSE(tree->dragEnabled());
}

TEST_F(SampleTreeWidgetTest, AWidgetMadeAfterTheFillShowsTheWholeTree) {
    Tone(scratch / "s/sub/a.wav");
    FillFrom(scratch / "s");
    // Built after the fill, the widget must take the view's existing tree, down to a file two
    // levels deep.
    SampleTreeWidget late(view, icons);
    ASSERT_EQ(late.topLevelItemCount(), 1);
    ASSERT_EQ(late.topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(late.topLevelItem(0)->child(0)->child(0)->text(0), "a.wav");
}

} // namespace
} // namespace qv70::test
