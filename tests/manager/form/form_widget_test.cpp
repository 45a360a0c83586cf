// The Qt layer of forms: widgets built from the control table, kept in step
// with it both ways, and never able to do what the form refuses.
#include "../qt_test_support.h"
#include "dialog_units.h"
#include "form_widget.h"
#include "window_disabler.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace qv70 {
namespace {

enum {
    IDC_GROUP = 1,
    IDC_PLAY,
    IDC_NAME,
    IDC_SLOT1,
    IDC_SLOT2,
    IDC_LIST,
    IDC_BAR,
    IDC_CHECK,
    IDC_LABEL,
    IDC_FILE
};

// Rects are in dialog units; selected starts at -2 so that an untouched list is told apart from a
// real index and from the -1 of an empty list.
class PanelForm : public Form {
public:
    PanelForm() : Form("Panel", {200, 120}) {
        ControlTable& c = Controls();
        c.Add({.id = IDC_GROUP, .kind = ControlKind::Group, .rect = {2, 2, 196, 116}, .text = "Control"});
        c.Add({.id = IDC_PLAY, .kind = ControlKind::Button, .rect = {10, 12, 29, 13}, .text = "Play"});
        c.Add({.id = IDC_NAME, .kind = ControlKind::Edit, .rect = {10, 30, 80, 12}, .maxLength = 8});
        c.Add({.id = IDC_SLOT1,
               .kind = ControlKind::Radio,
               .rect = {10, 50, 50, 9},
               .text = "No.1:",
               .group = 1});
        c.Add({.id = IDC_SLOT2,
               .kind = ControlKind::Radio,
               .rect = {10, 62, 50, 9},
               .text = "No.2:",
               .group = 1});
        c.Add({.id = IDC_LIST,
               .kind = ControlKind::ComboBox,
               .rect = {100, 30, 60, 40},
               .items = {"(no repeat)", "10 s"}});
        c.Add({.id = IDC_BAR, .kind = ControlKind::Progress, .rect = {100, 50, 80, 8}});
        c.Add({.id = IDC_CHECK, .kind = ControlKind::CheckBox, .rect = {100, 62, 60, 9}, .text = "16 MB"});
        c.Add({.id = IDC_LABEL, .kind = ControlKind::Static, .rect = {100, 80, 60, 8}, .text = "Free space"});
        c.Add({.id = IDC_FILE, .kind = ControlKind::Edit, .rect = {100, 92, 30, 12}, .maxLength = 255});
        On(IDC_PLAY, FormEvent::Clicked, [this] { ++plays; });
        On(IDC_NAME, FormEvent::Changed, [this] { edits.push_back(Controls()[IDC_NAME].text); });
        On(IDC_NAME, FormEvent::FocusIn, [this] { ++focusEntries; });
        On(IDC_LIST, FormEvent::Changed, [this] { selected = Controls()[IDC_LIST].value; });
    }
    int plays = 0;
    int focusEntries = 0;
    int selected = -2;
    std::vector<std::string> edits;
};

// qobject_cast gives null when the widget built for the id is not of class W.
template <typename W>
W* Widget(FormWidget& w, int id) {
    return qobject_cast<W*>(w.WidgetFor(id));
}

class FormWidgetTest : public test::QtFixture {
protected:
    // Shown so that visibility, geometry and focus are those of a real window.
    void SetUp() override { widget.show(); }
    PanelForm form;
    // Built after form, which it refers to, so it is destroyed first.
    FormWidget widget{form};
};

TEST_F(FormWidgetTest, BuildsOneWidgetPerControlPlacedInDialogUnits) {
    // The expected pixel rects are computed from the widget's own font, the same font its layout
    // uses.
    const DialogUnits units(widget.font());
    EXPECT_EQ(Widget<QGroupBox>(widget, IDC_GROUP)->title(), "Control");
    EXPECT_EQ(Widget<QPushButton>(widget, IDC_PLAY)->geometry(), units.ToPixels(DialogRect{10, 12, 29, 13}));
    EXPECT_EQ(Widget<QComboBox>(widget, IDC_LIST)->count(), 2);
    EXPECT_EQ(Widget<QLabel>(widget, IDC_LABEL)->text(), "Free space");
    // The whole window is the form's 200 by 120 dialog units converted to pixels.
    EXPECT_EQ(widget.size(), units.ToPixels(200, 120));
    // WindowOf leads from a form back to the widget showing it.
    EXPECT_EQ(FormWidget::WindowOf(&form), &widget);
    test::SaveScreenshot(widget, "form_widget");
}

TEST_F(FormWidgetTest, TableChangesReachTheWidgets) {
    ControlTable& c = form.Controls();
    c.SetText(IDC_PLAY, "Stop");
    c.Enable(IDC_PLAY, false);
    c.Show(IDC_LABEL, false);
    c.SetReadOnly(IDC_NAME, true);
    c.SetRange(IDC_BAR, 0, 50);
    c.SetValue(IDC_BAR, 25);
    c.SetCheck(IDC_SLOT2, true);
    c.SetItems(IDC_LIST, {"a", "b", "c"});
    c.SetValue(IDC_LIST, 2);
    EXPECT_EQ(Widget<QPushButton>(widget, IDC_PLAY)->text(), "Stop");
    EXPECT_FALSE(Widget<QPushButton>(widget, IDC_PLAY)->isEnabled());
    // The window is shown, so false here means the table's Show(false) reached the label.
    EXPECT_FALSE(Widget<QLabel>(widget, IDC_LABEL)->isVisible());
    EXPECT_TRUE(Widget<QLineEdit>(widget, IDC_NAME)->isReadOnly());
    EXPECT_EQ(Widget<QProgressBar>(widget, IDC_BAR)->maximum(), 50);
    EXPECT_EQ(Widget<QProgressBar>(widget, IDC_BAR)->value(), 25);
    EXPECT_TRUE(Widget<QRadioButton>(widget, IDC_SLOT2)->isChecked());
    EXPECT_EQ(Widget<QComboBox>(widget, IDC_LIST)->currentIndex(), 2);
    // SetItems and SetValue on the list changed the widget without running the list's Changed
    // handler.
    EXPECT_EQ(form.selected, -2); // the program's own changes are not user events
}

TEST_F(FormWidgetTest, UserActionsBecomeFormEvents) {
    QTest::mouseClick(Widget<QPushButton>(widget, IDC_PLAY), Qt::LeftButton);
    EXPECT_EQ(form.plays, 1);

    QLineEdit* name = Widget<QLineEdit>(widget, IDC_NAME);
    name->setFocus();
    QApplication::processEvents();
    QTest::keyClicks(name, "AB");
    // Each keystroke is its own Changed event carrying the text typed so far.
    EXPECT_EQ(form.edits, (std::vector<std::string>{"A", "AB"}));
    EXPECT_EQ(form.Controls()[IDC_NAME].text, "AB");

    QTest::mouseClick(Widget<QCheckBox>(widget, IDC_CHECK), Qt::LeftButton);
    EXPECT_TRUE(form.Controls()[IDC_CHECK].checked);

    // Emits the combo box's activated signal directly, as a user choosing index 1 would.
    Widget<QComboBox>(widget, IDC_LIST)->activated(1);
    EXPECT_EQ(form.selected, 1);
}

// The layout's boxes were drawn for a narrower font: a caption must not be
// cut, and a long name in a narrow field is read from its start.
TEST_F(FormWidgetTest, CaptionsAreNotCutAndLongNamesShowTheirStart) {
    ControlTable& c = form.Controls();
    c.SetText(IDC_SLOT1, "A CAPTION MUCH WIDER THAN ITS BOX:");
    QRadioButton* slot = Widget<QRadioButton>(widget, IDC_SLOT1);
    // A caption wider than its box widens the widget to at least its size hint.
    EXPECT_GE(slot->width(), slot->sizeHint().width());
    c.SetText(IDC_SLOT1, "No.1:");
    // Both slot radios share a 50-unit width, so matching IDC_SLOT2 shows IDC_SLOT1 is back to its
    // box.
    EXPECT_EQ(slot->width(), Widget<QRadioButton>(widget, IDC_SLOT2)->width()); // back to its box

    const std::string longName = "A_NAME_FAR_TOO_LONG_FOR_THE_FIELD.WAV";
    c.SetText(IDC_FILE, longName);
    c.SetReadOnly(IDC_FILE, true);
    // Cursor position 0 keeps the start of the long name in view, both when the text changes on a
    // shown form and when the form was filled before its widget was built.
    EXPECT_EQ(Widget<QLineEdit>(widget, IDC_FILE)->cursorPosition(), 0);

    PanelForm filled; // a form whose fields were filled before it was shown
    filled.Controls().SetText(IDC_FILE, longName);
    FormWidget shown{filled};
    EXPECT_EQ(Widget<QLineEdit>(shown, IDC_FILE)->cursorPosition(), 0);
}

TEST_F(FormWidgetTest, RadiosFollowTheTableGroupsAndStayCheckedOnASecondClick) {
    QTest::mouseClick(Widget<QRadioButton>(widget, IDC_SLOT1), Qt::LeftButton);
    QTest::mouseClick(Widget<QRadioButton>(widget, IDC_SLOT2), Qt::LeftButton);
    // The second click on the already checked radio must not uncheck it; the table agrees with the
    // widgets.
    QTest::mouseClick(Widget<QRadioButton>(widget, IDC_SLOT2), Qt::LeftButton);
    EXPECT_FALSE(Widget<QRadioButton>(widget, IDC_SLOT1)->isChecked());
    EXPECT_TRUE(Widget<QRadioButton>(widget, IDC_SLOT2)->isChecked());
    EXPECT_TRUE(form.Controls()[IDC_SLOT2].checked);
}

TEST_F(FormWidgetTest, FocusEnteringAFieldIsAnEvent) {
    Widget<QLineEdit>(widget, IDC_NAME)->setFocus();
    QApplication::processEvents();
    // At least one FocusIn event is expected for the focus entering the field.
    EXPECT_GE(form.focusEntries, 1);
}

TEST_F(FormWidgetTest, ReadOnlyFieldTakesNoTyping) {
    form.Controls().SetReadOnly(IDC_NAME, true);
    // Keys typed into a read-only field raise no Changed event and leave the field empty.
    QTest::keyClicks(Widget<QLineEdit>(widget, IDC_NAME), "X");
    EXPECT_TRUE(form.edits.empty());
    EXPECT_EQ(Widget<QLineEdit>(widget, IDC_NAME)->text(), "");
}

TEST(WindowDisabler, RestoresAWindowThatWasAlreadyDisabledAsDisabled) {
    // Called before any QWidget is built, as Qt needs an application object first.
    test::QtApp();
    QWidget window;
    window.setEnabled(false);
    { WindowDisabler disabler(&window); }
    EXPECT_FALSE(window.isEnabled());
    auto gone = std::make_unique<QWidget>();
    WindowDisabler late(gone.get());
    // The window is deleted before Restore runs; Restore must leave it alone, and the test passes
    // if nothing fails here.
    gone.reset(); // a window deleted meanwhile is left alone
    late.Restore();
}

} // namespace
} // namespace qv70
