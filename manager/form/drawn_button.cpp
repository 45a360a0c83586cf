/*
 * Paints a push button by hand: a grey face, two nested one-pixel frames that look raised or
 * sunken, a dotted focus rectangle and a centred caption.
 */
#include "drawn_button.h"

#include <QPainter>

namespace qv70 {

namespace {

const QColor kFace(214, 211, 206);
const QColor kDarkShadow(66, 65, 66);
const QColor kShadow(132, 130, 132);

// Top-left lines in `light`, bottom-right lines in `dark`, `inset` pixels in.
void Frame(QPainter& p, const QRect& r, int inset, const QColor& light, const QColor& dark) {
    // An inset of 1 draws the second frame just inside the first, making a two-pixel bevel.
    const QRect f = r.adjusted(inset, inset, -inset, -inset);
    p.setPen(light);
    p.drawLine(f.topLeft(), f.topRight());
    p.drawLine(f.topLeft(), f.bottomLeft());
    p.setPen(dark);
    p.drawLine(f.bottomLeft(), f.bottomRight());
    p.drawLine(f.topRight(), f.bottomRight());
}

} // namespace

void DrawnButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, kFace);
    const bool pressed = isDown();
    if (pressed) {
        // Pressed, both frames are dark on every side, so the face looks sunken instead of raised.
        Frame(p, r, 0, kDarkShadow, kDarkShadow);
        Frame(p, r, 1, kShadow, kShadow);
    } else {
        Frame(p, r, 0, Qt::white, kDarkShadow);
        Frame(p, r, 1, Qt::white, kShadow);
    }
    if (hasFocus()) {
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        // Four pixels in, inside both frames.
        p.drawRect(r.adjusted(4, 4, -5, -5));
    }
    // Disabled buttons draw the caption in the shadow grey instead of the palette's button text
    // colour.
    p.setPen(isEnabled() ? palette().color(QPalette::ButtonText) : kShadow);
    p.setBackgroundMode(Qt::TransparentMode);
    // While pressed, the caption moves two pixels down and to the right along with the sunken
    // face.
    const int shift = pressed ? 2 : 0;
    p.drawText(r.translated(shift, shift), Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace qv70
