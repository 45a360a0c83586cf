/*
 * Paints the toolbar images and the program icon with QPainter on transparent pixmaps. ToolbarIcon
 * looks the command up in a table of drawing functions and runs the matching one on a fresh 16 x
 * 15 pixmap.
 */
#include "toolbar_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>
#include <functional>

namespace qv70 {

namespace {

constexpr int kWidth = 16;
constexpr int kHeight = 15;

// Draws a white page with a black frame and grey ruled lines every two pixels, starting three
// below the top. For {3, 1, 9, 12} the bottom is 12 and the right edge 11, so lines run at y 4, 6,
// 8 and 10, from x 5 to 9.
void DrawPage(QPainter& p, QRect r) {
    p.setBrush(Qt::white);
    p.setPen(Qt::black);
    p.drawRect(r);
    p.setPen(Qt::gray);
    for (int y = r.top() + 3; y < r.bottom() - 1; y += 2)
        p.drawLine(r.left() + 2, y, r.right() - 2, y);
}

void DrawNew(QPainter& p) {
    DrawPage(p, {3, 1, 9, 12});
}

void DrawOpen(QPainter& p) {
    p.setPen(Qt::black);
    p.setBrush(QColor(0xE8, 0xC0, 0x40));
    p.drawRect(1, 4, 11, 8);
    p.setBrush(QColor(0xF8, 0xE0, 0x80));
    p.drawPolygon(QPolygon({QPoint(3, 7), QPoint(14, 7), QPoint(12, 12), QPoint(1, 12)}));
}

void DrawSave(QPainter& p) {
    p.setPen(Qt::black);
    p.setBrush(QColor(0x30, 0x50, 0xA0));
    p.drawRect(1, 1, 13, 12);
    p.setBrush(Qt::white);
    p.drawRect(4, 1, 7, 5);
    p.setBrush(Qt::lightGray);
    p.drawRect(4, 9, 7, 4);
}

void DrawCut(QPainter& p) {
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(5, 1, 9, 9);
    p.drawLine(10, 1, 6, 9);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(2, 9, 4, 4);
    p.drawEllipse(9, 9, 4, 4);
}

// Two overlapping pages; the second is drawn later and covers the lower right of the first.
void DrawCopy(QPainter& p) {
    DrawPage(p, {1, 1, 8, 9});
    DrawPage(p, {6, 4, 8, 9});
}

void DrawPaste(QPainter& p) {
    p.setPen(Qt::black);
    p.setBrush(QColor(0xB0, 0x80, 0x40));
    p.drawRect(1, 2, 10, 11);
    p.setBrush(Qt::lightGray);
    p.drawRect(4, 1, 4, 2);
    DrawPage(p, {7, 5, 7, 9});
}

void DrawAbout(QPainter& p) {
    p.setPen(Qt::black);
    p.setBrush(QColor(0xFF, 0xFF, 0xC0));
    p.drawEllipse(1, 0, 13, 13);
    QFont font = p.font();
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0x00, 0x00, 0x80));
    p.drawText(QRect(1, 0, 14, 14), Qt::AlignCenter, "?");
}

struct IconDrawing {
    FrameCommand command;
    void (*draw)(QPainter&);
};
// The table lists seven commands; any other FrameCommand has no image.
constexpr std::array<IconDrawing, 7> kDrawings{{
    {FrameCommand::FileNew, DrawNew},
    {FrameCommand::FileOpen, DrawOpen},
    {FrameCommand::FileSave, DrawSave},
    {FrameCommand::EditCut, DrawCut},
    {FrameCommand::EditCopy, DrawCopy},
    {FrameCommand::EditPaste, DrawPaste},
    {FrameCommand::AppAbout, DrawAbout},
}};

} // namespace

// A command with no drawing gives an empty QIcon.
QIcon ToolbarIcon(FrameCommand command) {
    for (const IconDrawing& drawing : kDrawings) {
        if (drawing.command != command)
            continue;
        QPixmap pixmap(kWidth, kHeight);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawing.draw(painter);
        return QIcon(pixmap);
    }
    return {};
}

QIcon ProgramIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x20, 0x40, 0x80), 2));
    p.setBrush(QColor(0x40, 0x80, 0xD0));
    p.drawRoundedRect(3, 6, 26, 20, 4, 4);
    p.setPen(QPen(Qt::white, 2));
    QPainterPath wave;
    wave.moveTo(7, 16);
    // The zigzag starts at mid height (7, 16) and alternates by x / 3. The x values 7, 10, 13, 16,
    // 19, 22 and 25 give y values 11, 21, 11, 21, 11, 21 and 11.
    for (int x = 7; x <= 25; x += 3)
        wave.lineTo(x, (x / 3) % 2 == 0 ? 11 : 21);
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
    return QIcon(pixmap);
}

} // namespace qv70
