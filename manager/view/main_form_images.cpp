/*
 * Paints the main form's button faces and logo with Qt and registers them with FormWidget under
 * the names the form's placements use. Each button icon holds three faces of one symbol, and Face
 * draws that symbol in a square box centred on a grey plate.
 */
#include "main_form_images.h"

#include "form_widget.h"

#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace qv70 {

namespace {

constexpr int kFaceWidth = 40;
constexpr int kFaceHeight = 18;

using Symbol = std::function<void(QPainter&, const QRectF&)>;

// A right-pointing triangle: the left edge runs top to bottom, and the tip sits midway down the
// right edge.
void PlaySymbol(QPainter& p, const QRectF& r) {
    QPainterPath triangle;
    triangle.moveTo(r.left(), r.top());
    triangle.lineTo(r.right(), r.center().y());
    triangle.lineTo(r.left(), r.bottom());
    triangle.closeSubpath();
    p.fillPath(triangle, QColor(0, 128, 0));
}

void RecordSymbol(QPainter& p, const QRectF& r) {
    p.setBrush(QColor(200, 0, 0));
    p.setPen(Qt::NoPen);
    p.drawEllipse(r);
}

void StopSymbol(QPainter& p, const QRectF& r) {
    p.fillRect(r, QColor(40, 40, 40));
}

// One face of a button: a raised plate (sunken when down) with the symbol;
// the focused face has a dotted frame inside.
QPixmap Face(const Symbol& symbol, bool down, bool focused) {
    QPixmap face(kFaceWidth, kFaceHeight);
    face.fill(QColor(214, 211, 206));
    QPainter p(&face);
    p.setRenderHint(QPainter::Antialiasing);
    // A pressed face moves the symbol one pixel right and one pixel down.
    const int shift = down ? 1 : 0;
    // side = 18 - 8 = 10, so the box is 10 by 10 at x = (40 - 10) / 2 = 15, y = 4.
    const qreal side = kFaceHeight - 8;
    const QRectF box((kFaceWidth - side) / 2 + shift, 4 + shift, side, side);
    symbol(p, box);
    if (focused) {
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // Starting at half a pixel centres the one-pixel dotted line on whole pixels; the frame
        // spans 35 by 13 inside the 40 by 18 face.
        p.drawRect(QRectF(2.5, 2.5, kFaceWidth - 5, kFaceHeight - 5));
    }
    return face;
}

QIcon ButtonIcon(const Symbol& symbol) {
    QIcon icon;
    icon.addPixmap(Face(symbol, false, false), QIcon::Normal, QIcon::Off);  // up
    icon.addPixmap(Face(symbol, true, false), QIcon::Active, QIcon::On);    // down
    icon.addPixmap(Face(symbol, false, true), QIcon::Selected, QIcon::Off); // focused
    return icon;
}

QIcon Logo() {
    QPixmap logo(236, 42);
    logo.fill(Qt::transparent);
    QPainter p(&logo);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(0, 0, logo.width(), 0);
    band.setColorAt(0, QColor(0, 60, 140));
    band.setColorAt(1, QColor(0, 140, 200));
    p.setBrush(band);
    p.setPen(Qt::NoPen);
    // The band leaves 4 transparent pixels above and below: it is 236 wide and 34 high, starting
    // at y = 4.
    p.drawRoundedRect(QRectF(0, 4, logo.width(), logo.height() - 8), 8, 8);
    QFont font = p.font();
    font.setBold(true);
    font.setItalic(true);
    font.setPixelSize(20);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(logo.rect(), Qt::AlignCenter, "Sonorelay");
    return QIcon(logo);
}

} // namespace

void RegisterMainFormImages() {
    FormWidget::RegisterImage("PLAY", ButtonIcon(PlaySymbol));
    FormWidget::RegisterImage("REC", ButtonIcon(RecordSymbol));
    FormWidget::RegisterImage("STOP", ButtonIcon(StopSymbol));
    FormWidget::RegisterImage("logo", Logo());
}

} // namespace qv70
