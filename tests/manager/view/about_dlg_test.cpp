// The version dialog as a form.
#include "about_dlg.h"

#include <gtest/gtest.h>

namespace qv70 {
namespace {

TEST(AboutDialog, OpensWithItsTitleAndVersionAndEndsOnOk) {
    CAboutDlg about;
    about.Open();
    EXPECT_EQ(about.Title(), "Version Information QV70man");
    EXPECT_EQ(about.Controls()[CAboutDlg::IDC_VERSION].text, "QV70man Version 5.00");
    EXPECT_TRUE(about.Click(CAboutDlg::IDOK_ABOUT));
    EXPECT_EQ(about.Result(), kFormOk);
}

} // namespace
} // namespace qv70
