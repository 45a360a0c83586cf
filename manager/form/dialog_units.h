// Dialog units to pixels with the platform's rule: a horizontal unit is a
// quarter of the font's average character width, a vertical unit an eighth of
// its height. Forms give their layout in dialog units; the font decides the
// pixels.
#pragma once

#include "control_table.h"

#include <QFont>
#include <QRect>
#include <QSize>

namespace qv70 {

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseWidth, int baseHeight) : m_baseWidth(baseWidth), m_baseHeight(baseHeight) {}

    int X(int units) const { return units * m_baseWidth / 4; }
    int Y(int units) const { return units * m_baseHeight / 8; }
    QRect ToPixels(const DialogRect& rect) const;
    QSize ToPixels(int width, int height) const { return {X(width), Y(height)}; }

private:
    int m_baseWidth;
    int m_baseHeight;
};

} // namespace qv70
