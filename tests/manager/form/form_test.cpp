// The form mechanism: the control table's rules and what a user can and
// cannot do to a form.
#include "form.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace qv70 {
namespace {

enum { IDC_PLAY = 1, IDC_NAME, IDC_SLOT1, IDC_SLOT2, IDC_OTHER_RADIO, IDC_BAR, IDC_LIST, IDC_CHECK };

// One control of each kind; the two slot radios share group 1, while IDC_OTHER_RADIO is alone in
// group 2 and starts checked.
class SampleForm : public Form {
public:
    SampleForm() : Form("Sample", {100, 50}) {
        ControlTable& c = Controls();
        c.Add({.id = IDC_PLAY, .kind = ControlKind::Button, .text = "Play"});
        c.Add({.id = IDC_NAME, .kind = ControlKind::Edit, .maxLength = 8});
        c.Add({.id = IDC_SLOT1, .kind = ControlKind::Radio, .group = 1});
        c.Add({.id = IDC_SLOT2, .kind = ControlKind::Radio, .group = 1});
        c.Add({.id = IDC_OTHER_RADIO, .kind = ControlKind::Radio, .checked = true, .group = 2});
        c.Add({.id = IDC_BAR, .kind = ControlKind::Progress});
        c.Add({.id = IDC_LIST, .kind = ControlKind::ComboBox, .items = {"a", "b"}});
        c.Add({.id = IDC_CHECK, .kind = ControlKind::CheckBox});
        On(IDC_PLAY, FormEvent::Clicked, [this] { ++plays; });
        // The handler reads the table, so it sees the text as stored after any cut to maxLength.
        On(IDC_NAME, FormEvent::Changed, [this] { lastName = Controls()[IDC_NAME].text; });
        On(IDC_NAME, FormEvent::FocusIn, [this] { ++focused; });
    }
    int plays = 0;
    int focused = 0;
    std::string lastName;
};

TEST(ControlTable, RefusesDuplicateAndZeroIdsAndUnknownLookups) {
    ControlTable table;
    table.Add({.id = 5});
    // Ids must be unique, and kFormSelf is reserved: below it stands for the form itself, for
    // title and end events.
    EXPECT_THROW(table.Add({.id = 5}), std::invalid_argument);
    EXPECT_THROW(table.Add({.id = kFormSelf}), std::invalid_argument);
    // An unknown id throws out_of_range both on lookup and in setters.
    EXPECT_THROW((void)table[6], std::out_of_range);
    EXPECT_THROW(table.SetText(6, "x"), std::out_of_range);
}

TEST(ControlTable, TellsObserversOnlyOfRealChanges) {
    SampleForm form;
    std::vector<std::pair<int, ControlField>> seen;
    // The token returned here is what Unsubscribe takes to stop the callback.
    const int token = form.Controls().Subscribe([&](int id, ControlField f) { seen.emplace_back(id, f); });
    // Setting the same text, disabling twice and showing after unsubscribing produce no event;
    // only the first disable and the title change are seen.
    form.Controls().SetText(IDC_PLAY, "Play"); // unchanged
    form.Controls().Enable(IDC_PLAY, false);
    form.Controls().Enable(IDC_PLAY, false);
    form.SetTitle("Other");
    form.Controls().Unsubscribe(token);
    form.Controls().Show(IDC_PLAY, false);
    const std::vector<std::pair<int, ControlField>> expected{{IDC_PLAY, ControlField::Enabled},
                                                             {kFormSelf, ControlField::Title}};
    EXPECT_EQ(seen, expected);
}

TEST(ControlTable, RadiosExcludeEachOtherWithinTheirGroupOnly) {
    SampleForm form;
    ControlTable& c = form.Controls();
    c.SetCheck(IDC_SLOT1, true);
    // Checking IDC_SLOT2 unchecks IDC_SLOT1 in group 1, while the group 2 radio keeps its check.
    c.SetCheck(IDC_SLOT2, true);
    EXPECT_FALSE(c[IDC_SLOT1].checked);
    EXPECT_TRUE(c[IDC_SLOT2].checked);
    EXPECT_TRUE(c[IDC_OTHER_RADIO].checked);
}

TEST(ControlTable, ClampsProgressPositionsAndListSelections) {
    SampleForm form;
    ControlTable& c = form.Controls();
    c.SetRange(IDC_BAR, 0, 100);
    // 150 lies above the range 0 to 100, so it is clamped to 100.
    c.SetValue(IDC_BAR, 150);
    EXPECT_EQ(c[IDC_BAR].value, 100);
    c.SetRange(IDC_BAR, 0, 40); // the position follows a shrinking range
    EXPECT_EQ(c[IDC_BAR].value, 40);
    // With two items the highest index is 1, so 7 becomes 1; with no items the selection becomes
    // -1.
    c.SetValue(IDC_LIST, 7);
    EXPECT_EQ(c[IDC_LIST].value, 1);
    c.SetItems(IDC_LIST, {});
    EXPECT_EQ(c[IDC_LIST].value, -1);
}

TEST(Form, UserCannotUseHiddenDisabledOrReadOnlyControls) {
    SampleForm form;
    ControlTable& c = form.Controls();
    EXPECT_TRUE(form.Click(IDC_PLAY));
    c.Enable(IDC_PLAY, false);
    EXPECT_FALSE(form.Click(IDC_PLAY));
    c.Enable(IDC_PLAY, true);
    c.Show(IDC_PLAY, false);
    // Clicks on a disabled or hidden button return false without running the handler, so plays
    // stays at 1.
    EXPECT_FALSE(form.Click(IDC_PLAY));
    EXPECT_EQ(form.plays, 1);

    c.SetReadOnly(IDC_NAME, true);
    // Typing into a read-only field is refused, but focusing it still runs the FocusIn handler.
    EXPECT_FALSE(form.Type(IDC_NAME, "A"));
    EXPECT_TRUE(form.Focus(IDC_NAME)); // a read-only field still takes the focus
    EXPECT_EQ(form.focused, 1);
    // An unknown id makes Click return false rather than throw, unlike lookups in the table.
    EXPECT_FALSE(form.Click(999));
}

TEST(Form, TypingIsCutToTheFieldLimitBeforeTheHandlerSeesIt) {
    SampleForm form;
    // The limit is 8, so "ABCDEFGHIJ" is stored as "ABCDEFGH" and Type still reports success.
    EXPECT_TRUE(form.Type(IDC_NAME, "ABCDEFGHIJ"));
    EXPECT_EQ(form.lastName, "ABCDEFGH");
    // The limit counts characters, and the cut never leaves half of one.
    EXPECT_TRUE(form.Type(IDC_NAME, "caf\xC3\xA9"
                                    "caf\xC3\xA9"
                                    "\xE2\x82\xAC"));
    EXPECT_EQ(form.lastName, "caf\xC3\xA9"
                             "caf\xC3\xA9");
}

TEST(Form, ClicksToggleCheckBoxesAndSetRadios) {
    SampleForm form;
    // A click toggles the check box, while a second click on a checked radio leaves it checked.
    form.Click(IDC_CHECK);
    EXPECT_TRUE(form.Controls()[IDC_CHECK].checked);
    form.Click(IDC_CHECK);
    EXPECT_FALSE(form.Controls()[IDC_CHECK].checked);
    form.Click(IDC_SLOT2);
    form.Click(IDC_SLOT2);
    EXPECT_TRUE(form.Controls()[IDC_SLOT2].checked);
}

TEST(Form, EndsOnceAndThenTakesNoInput) {
    SampleForm form;
    int ended = 0;
    form.Controls().Subscribe(
        [&](int id, ControlField f) { ended += id == kFormSelf && f == ControlField::Ended; });
    // Cancel ends the form first; the later EndDialog neither changes the result nor raises a
    // second end event.
    form.Cancel();
    form.EndDialog(kFormOk);
    EXPECT_TRUE(form.Ended());
    EXPECT_EQ(form.Result(), kFormCancel);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(form.Click(IDC_PLAY));
}

// A page field with its spin control.
class PageForm : public Form {
public:
    PageForm() : Form("Page", {100, 50}) {
        Controls().Add({.id = IDC_NAME, .kind = ControlKind::Edit});
        Controls().Add({.id = IDC_BAR, .kind = ControlKind::Spin});
        On(IDC_NAME, FormEvent::Committed, [this] { ++commits; });
        // The spin's handler records the value the table holds at that moment.
        On(IDC_BAR, FormEvent::Changed, [this] { steps.push_back(Controls()[IDC_BAR].value); });
    }
    int commits = 0;
    std::vector<int> steps;
};

// A commit (Enter, focus leaving) and a spin step reach only a control a user
// could reach; a step leaves its direction in the control's value.
TEST(Form, CommitsAndSpinStepsRunTheirHandlersOnlyOnUsableControls) {
    PageForm form;
    EXPECT_TRUE(form.Commit(IDC_NAME));
    EXPECT_TRUE(form.Step(IDC_BAR, +1));
    EXPECT_TRUE(form.Step(IDC_BAR, -1));
    form.Controls().Enable(IDC_NAME, false);
    form.Controls().Show(IDC_BAR, false);
    // A disabled edit takes no commit and a hidden spin takes no step.
    EXPECT_FALSE(form.Commit(IDC_NAME));
    EXPECT_FALSE(form.Step(IDC_BAR, +1));
    EXPECT_EQ(form.commits, 1);
    // The values are 1 then -1, each step's direction, not a running position, which would read 1
    // then 0.
    EXPECT_EQ(form.steps, (std::vector<int>{1, -1}));
}

} // namespace
} // namespace qv70
