// Files dropped on a form's fields: which drops a form takes, and that the
// handler gets the paths as dropped.
#include "form.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv70 {
namespace {

// IDC_ROW is a read-only field that still accepts files; IDC_PLAIN accepts none.
enum { IDC_FILE = 1, IDC_PLAIN, IDC_ROW };

using Paths = std::vector<std::string>;

class DropForm : public Form {
public:
    DropForm() : Form("Drops", {100, 50}) {
        Controls().Add({.id = IDC_FILE, .kind = ControlKind::Edit, .acceptsFiles = true});
        Controls().Add({.id = IDC_PLAIN, .kind = ControlKind::Edit});
        Controls().Add({.id = IDC_ROW, .kind = ControlKind::Edit, .readOnly = true, .acceptsFiles = true});
        // Each handler records its own id with the paths, so a test sees which field received the
        // drop.
        for (int id : {IDC_FILE, IDC_PLAIN, IDC_ROW})
            OnDrop(id, [this, id](const Paths& paths) { dropped.push_back({id, paths}); });
    }
    bool takesDrops = true;
    std::vector<std::pair<int, Paths>> dropped;

protected:
    bool DropsAllowed() const override { return takesDrops; }
};

TEST(FormDrop, OnlyAUsableFieldThatAcceptsFilesTakesADrop) {
    struct Case {
        const char* name;
        int id;
        std::function<void(DropForm&)> arrange;
        Paths paths;
        bool taken;
    };
    const Paths two{"/a/FIRST.WAV", "/b/SECOND.WAV"};
    const Case cases[] = {
        {"a field that accepts files, both paths handed on", IDC_FILE, nullptr, two, true},
        {"a read-only field still takes files", IDC_ROW, nullptr, two, true},
        {"a field that does not accept files", IDC_PLAIN, nullptr, two, false},
        {"hidden", IDC_FILE, [](DropForm& f) { f.Controls().Show(IDC_FILE, false); }, two, false},
        {"disabled", IDC_FILE, [](DropForm& f) { f.Controls().Enable(IDC_FILE, false); }, two, false},
        {"the form takes no drops now", IDC_FILE, [](DropForm& f) { f.takesDrops = false; }, two, false},
        {"the form has ended", IDC_FILE, [](DropForm& f) { f.EndDialog(kFormOk); }, two, false},
        {"an unknown control", 99, nullptr, two, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh form per case, so one case's arrangement cannot leak into the next.
        DropForm form;
        if (c.arrange)
            c.arrange(form);
        // CanDrop and Drop must agree, and Drop's result tells whether the handler ran.
        EXPECT_EQ(form.CanDrop(c.id), c.taken);
        EXPECT_EQ(form.Drop(c.id, c.paths), c.taken);
        if (c.taken)
            EXPECT_EQ(form.dropped, (std::vector<std::pair<int, Paths>>{{c.id, c.paths}}));
        else
            EXPECT_TRUE(form.dropped.empty());
    }
}

TEST(FormDrop, EachDropHandsOnItsOwnPathsAndAnEmptyDropIsNone) {
    DropForm form;
    // An empty path list is refused; the expected list below shows its handler never ran.
    EXPECT_FALSE(form.Drop(IDC_FILE, {}));
    ASSERT_TRUE(form.Drop(IDC_FILE, {"/one.wav"}));
    ASSERT_TRUE(form.Drop(IDC_ROW, {"/two.wav"}));
    const std::vector<std::pair<int, Paths>> expected{{IDC_FILE, {"/one.wav"}}, {IDC_ROW, {"/two.wav"}}};
    EXPECT_EQ(form.dropped, expected);
}

} // namespace
} // namespace qv70
