// The cancel rule of every progress window.
#include "progress_window.h"

#include <gtest/gtest.h>

namespace qv70 {
namespace {

TEST(CancelState, FirstPressCancelsSecondChangesNothing) {
    CancelState cancel;
    EXPECT_TRUE(cancel.ButtonEnabled());
    EXPECT_TRUE(cancel.RequestCancel());
    EXPECT_TRUE(cancel.Cancelled());
    EXPECT_FALSE(cancel.ButtonEnabled());
    EXPECT_FALSE(cancel.RequestCancel());
    EXPECT_TRUE(cancel.Cancelled());
}

TEST(CancelState, NoWayOfCancellingWorksWhileTheOperationForbidsIt) {
    CancelState cancel;
    cancel.AllowCancel(false); // the unit is formatting
    EXPECT_FALSE(cancel.ButtonEnabled());
    EXPECT_FALSE(cancel.RequestCancel()); // Escape or the close box
    EXPECT_FALSE(cancel.Cancelled());
    cancel.AllowCancel(true);
    EXPECT_TRUE(cancel.RequestCancel());
}

TEST(CancelState, AllowingAgainAfterACancelKeepsTheButtonDisabled) {
    CancelState cancel;
    cancel.RequestCancel();
    cancel.AllowCancel(true);
    EXPECT_FALSE(cancel.ButtonEnabled());
}

} // namespace
} // namespace qv70
