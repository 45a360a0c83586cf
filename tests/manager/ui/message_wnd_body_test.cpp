// The message window on real widgets: size from its text, its parent disabled
// exactly while text shows, Escape, and dragging kept inside the parent.
#include "../qt_test_support.h"
#include "message_window_layout.h"
#include "message_wnd_body.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace qv70 {
namespace {

TEST(MessageWindowLayout, WidestLinePlusThirtyAndLinesStacked) {
    const PixelSize lines[] = {{120, 14}, {300, 14}};
    EXPECT_EQ(MessageWindowSize(lines), (PixelSize{330, 58}));
    // A trailing newline yields an empty last line.
    EXPECT_EQ(SplitMessageLines("a\nbb\n"), (std::vector<std::string>{"a", "bb", ""}));
}

TEST(MessageWindowLayout, DragStopsAtTheParentEdges) {
    const PixelRect area{100, 100, 400, 300};
    struct Case {
        PixelRect wanted;
        PixelRect kept;
    };
    // The area ends at x 500 and y 400, so a 100 by 50 rect at 450,380 moves back to 400,350; a
    // rect larger than the area ends at its top-left corner.
    const Case cases[] = {
        {{150, 150, 100, 50}, {150, 150, 100, 50}},  // inside: unchanged
        {{450, 380, 100, 50}, {400, 350, 100, 50}},  // beyond right and bottom
        {{50, 20, 100, 50}, {100, 100, 100, 50}},    // beyond left and top
        {{300, 90, 600, 400}, {100, 100, 600, 400}}, // larger than the area: left and top win
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeepInside(c.wanted, area), c.kept);
}

class MessageWindowQt : public test::QtFixture {
protected:
    // The parent's client area is 600 by 400 at 100,100; the drag test measures the body against
    // it.
    void SetUp() override {
        test::QtApp();
        parent.setGeometry(100, 100, 600, 400);
        parent.show();
    }
    QWidget parent;
};

TEST_F(MessageWindowQt, SizedToTheLongerOfTwoLines) {
    MessageWindowHolder holder(&parent);
    ASSERT_TRUE(holder.Show("Searching for sample data.\nPlease wait."));
    const QFontMetrics metrics(holder.Body()->font());
    // The body is the wider line plus 30 across and two line heights plus 30 high.
    EXPECT_EQ(holder.Body()->width(), metrics.horizontalAdvance("Searching for sample data.") + 30);
    EXPECT_EQ(holder.Body()->height(), 2 * metrics.height() + 30);
    test::SaveScreenshot(*holder.Body(), "message_window");
}

TEST_F(MessageWindowQt, ParentDisabledExactlyWhileTextShows) {
    {
        MessageWindowHolder holder(&parent);
        EXPECT_EQ(holder.Body(), nullptr); // the holder creates nothing by itself
        holder.Show("Searching...");
        EXPECT_FALSE(parent.isEnabled());
        // Empty text hides the window and enables the parent again, but the body object stays.
        holder.Show("");
        EXPECT_TRUE(parent.isEnabled());
        EXPECT_FALSE(holder.Body()->isVisible());
        holder.Show("Again");
        EXPECT_FALSE(parent.isEnabled()); // a later Show disables again
        // Escape hides the window, records that the user closed it and enables the parent.
        QTest::keyClick(holder.Body(), Qt::Key_Escape);
        EXPECT_TRUE(holder.ClosedByUser());
        EXPECT_TRUE(parent.isEnabled());
        EXPECT_FALSE(holder.Body()->isVisible());
        holder.Show("Once more");
        EXPECT_FALSE(parent.isEnabled());
    }
    EXPECT_TRUE(parent.isEnabled()); // destruction gives the parent back
}

TEST_F(MessageWindowQt, DraggedByAnyPointButNotOutOfTheParent) {
    MessageWindowHolder holder(&parent);
    holder.Show("Drag me");
    MessageWndBody& body = *holder.Body();
    // The press is 5 pixels inside the body's corner; the move then goes 2000 pixels right and
    // down, far past the parent.
    const QPoint grab = body.geometry().topLeft() + QPoint(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(grab), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&body, &press);
    const QPoint far = grab + QPoint(2000, 2000);
    QMouseEvent move(QEvent::MouseMove, QPointF(body.mapFromGlobal(far)), QPointF(far), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&body, &move);
    const QRect client(parent.mapToGlobal(QPoint(0, 0)), parent.size());
    // QRect::right() is left plus width minus one, so the + 1 makes the body flush with the
    // parent's right and bottom edges.
    EXPECT_EQ(body.pos().x() + body.width(), client.right() + 1);
    EXPECT_EQ(body.pos().y() + body.height(), client.bottom() + 1);
}

} // namespace
} // namespace qv70
