// Files dragged onto a form's field in a real widget: the drag is answered
// and the drop handed to the form only for local files, as a copy, on a
// field and window that are enabled, while the form takes drops.
#include "../qt_test_support.h"
#include "file_drop_edit.h"
#include "form_widget.h"

#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qv70 {
namespace {

enum { IDC_FILE = 1 };

using Paths = std::vector<std::string>;

// A single read-only edit that accepts files; each drop's path list is recorded in order, and
// takesDrops lets a test switch DropsAllowed off.
class DropForm : public Form {
public:
    DropForm() : Form("Drops", {120, 40}) {
        Controls().Add({.id = IDC_FILE,
                        .kind = ControlKind::Edit,
                        .rect = {10, 10, 100, 12},
                        .readOnly = true,
                        .acceptsFiles = true});
        OnDrop(IDC_FILE, [this](const Paths& paths) { dropped.push_back(paths); });
    }
    bool takesDrops = true;
    std::vector<Paths> dropped;

protected:
    bool DropsAllowed() const override { return takesDrops; }
};

struct DragResult {
    bool enterAccepted = false;
    bool dropAccepted = false;
    Qt::DropAction dropAction = Qt::IgnoreAction;
};

// What a file manager's drag does to `target`: enter, then drop in its middle.
DragResult Drag(QWidget& target, const QMimeData& data, Qt::DropActions actions) {
    // Both events target the field's centre; their accepted flags and drop action are read after
    // sendEvent returns, giving what the widget decided for each.
    const QPoint middle = target.rect().center();
    QDragEnterEvent enter(middle, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    QDropEvent drop(QPointF(middle), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
    return {enter.isAccepted(), drop.isAccepted(), drop.dropAction()};
}

// Returns fresh mime data owned by the caller; the drag events only point to it, so it must
// outlive the Drag call.
std::unique_ptr<QMimeData> Urls(const QList<QUrl>& urls) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

class FileDropEditTest : public test::QtFixture {
protected:
    void SetUp() override { widget.show(); }
    // The widget built for IDC_FILE; the first test checks that it is a FileDropEdit.
    QWidget& Field() { return *widget.WidgetFor(IDC_FILE); }

    DropForm form;
    // Built after form, which it refers to; reverse destruction order removes the widget first.
    FormWidget widget{form};
};

TEST_F(FileDropEditTest, LocalFilesAreTakenAsACopyAndHandedOnAfterTheDrag) {
    ASSERT_NE(dynamic_cast<FileDropEdit*>(&Field()), nullptr);
    const auto data = Urls({QUrl::fromLocalFile("/data/FIRST.WAV"), QUrl::fromLocalFile("/data/SECOND.WAV")});
    // The file manager proposes a move: taken as a copy, the source keeps its file.
    const DragResult result = Drag(Field(), *data, Qt::MoveAction | Qt::CopyAction);
    EXPECT_TRUE(result.enterAccepted);
    EXPECT_TRUE(result.dropAccepted);
    // Of the offered move and copy, the widget settles on copy.
    EXPECT_EQ(result.dropAction, Qt::CopyAction);
    EXPECT_TRUE(form.dropped.empty()) << "handled inside the drag";
    // The handoff is queued during the drag, so only after the event loop runs does the form see
    // one drop with both paths in their order.
    QApplication::processEvents();
    EXPECT_EQ(form.dropped, (std::vector<Paths>{{"/data/FIRST.WAV", "/data/SECOND.WAV"}}));
}

TEST_F(FileDropEditTest, RefusesWhatIsNoLocalFileOrCannotLandNow) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QMimeData>()> data;
        Qt::DropActions actions;
        std::function<void()> arrange;
    };
    const auto localFile = [] { return Urls({QUrl::fromLocalFile("/data/A.WAV")}); };
    const Case cases[] = {
        {"a text",
         [] {
             auto data = std::make_unique<QMimeData>();
             data->setText("/data/A.WAV");
             return data;
         },
         Qt::CopyAction, nullptr},
        {"a web address first",
         [] {
             // A web address before a local file refuses the whole drop, not only its first entry.
             return Urls({QUrl("http://example.org/A.WAV"), QUrl::fromLocalFile("/data/B.WAV")});
         },
         Qt::CopyAction, nullptr},
        {"a move only", localFile, Qt::MoveAction, nullptr},
        {"the window disabled", localFile, Qt::CopyAction, [this] { widget.setEnabled(false); }},
        {"the field disabled", localFile, Qt::CopyAction,
         [this] { form.Controls().Enable(IDC_FILE, false); }},
        {"the form takes no drops now", localFile, Qt::CopyAction, [this] { form.takesDrops = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one form and widget, so each case first restores the enabled and
        // accepting state before arranging its own.
        widget.setEnabled(true);
        form.Controls().Enable(IDC_FILE, true);
        form.takesDrops = true;
        if (c.arrange)
            c.arrange();
        // The temporary returned by c.data() lives until the end of this full expression, which
        // covers the whole Drag call.
        const DragResult result = Drag(Field(), *c.data(), c.actions);
        // Runs any queued handoff, so a drop delivered late would still show up in form.dropped.
        QApplication::processEvents();
        EXPECT_FALSE(result.enterAccepted);
        EXPECT_FALSE(result.dropAccepted);
        EXPECT_TRUE(form.dropped.empty());
    }
}

// A progress window may disable the window while the drag is finishing.
TEST_F(FileDropEditTest, ADropLandedOnAWindowDisabledMeanwhileIsIgnored) {
    const auto data = Urls({QUrl::fromLocalFile("/data/A.WAV")});
    // The drag itself accepts the drop; the window is disabled before the queued handoff runs, and
    // the handoff then hands nothing on.
    ASSERT_TRUE(Drag(Field(), *data, Qt::CopyAction).dropAccepted);
    widget.setEnabled(false);
    QApplication::processEvents();
    EXPECT_TRUE(form.dropped.empty());
}

} // namespace
} // namespace qv70
