// Columns that must show a text whole: the layout is drawn in dialog units,
// but a name or a list entry is as wide as the font makes it. The widgets of
// controls that name a fit text are widened to it, and whatever lies to the
// right of a widened column moves along (what spans it grows), so the
// designed order of the form stays as it was.
#pragma once

#include "control_table.h"

#include <QWidget>

#include <map>

namespace qv70 {

// The width `widget` needs to show `text` whole in its own font and style.
int WidthToShow(const QWidget& widget, const QString& text);

// Widens the columns of `controls` to their fit texts, moving the other
// widgets as described above; returns the width the form grew by.
int WidenToFitTexts(const ControlTable& controls, const std::map<int, QWidget*>& widgets);

} // namespace qv70
