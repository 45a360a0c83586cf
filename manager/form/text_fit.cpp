#include "text_fit.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace qv70 {

namespace {

// The blank QLineEdit keeps on each side of its text, and its cursor.
constexpr int kLineEditTextMargin = 2;
constexpr int kCursorWidth = 1;

int LineEditWidthToShow(const QLineEdit& line, const QString& text) {
    const QFontMetrics metrics(line.font());
    const QMargins textMargins = line.textMargins();
    const QMargins contentsMargins = line.contentsMargins();
    const int inner = metrics.horizontalAdvance(text) + 2 * kLineEditTextMargin + kCursorWidth +
                      textMargins.left() + textMargins.right() + contentsMargins.left() +
                      contentsMargins.right();
    QStyleOptionFrame option;
    option.initFrom(&line);
    option.lineWidth =
        line.hasFrame() ? line.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &line) : 0;
    return line.style()
        ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(inner, metrics.height()), &line)
        .width();
}

// The list's own measure: a list of that one entry, sized to its contents.
int ComboBoxWidthToShow(const QComboBox& combo, const QString& text) {
    QComboBox probe;
    probe.setFont(combo.font());
    probe.setStyle(combo.style());
    probe.addItem(text);
    probe.setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return probe.sizeHint().width();
}

struct Widening {
    int edge;  // the pixel column where the space goes in
    int extra; // how much
};

// Space inserted at `edge`: widgets from there on move right, widgets
// across it grow.
void InsertSpace(const std::map<int, QWidget*>& widgets, const Widening& widening) {
    for (const auto& [id, widget] : widgets) {
        QRect geometry = widget->geometry();
        if (geometry.left() >= widening.edge)
            geometry.translate(widening.extra, 0);
        else if (geometry.left() + geometry.width() >= widening.edge)
            geometry.setWidth(geometry.width() + widening.extra);
        else
            continue;
        widget->setGeometry(geometry);
    }
}

} // namespace

int WidthToShow(const QWidget& widget, const QString& text) {
    if (const auto* line = qobject_cast<const QLineEdit*>(&widget))
        return LineEditWidthToShow(*line, text);
    if (const auto* combo = qobject_cast<const QComboBox*>(&widget))
        return ComboBoxWidthToShow(*combo, text);
    return QFontMetrics(widget.font()).horizontalAdvance(text);
}

int WidenToFitTexts(const ControlTable& controls, const std::map<int, QWidget*>& widgets) {
    // One widening per column edge: the cells of a column end at the same pixel.
    std::map<int, int> extraAtEdge;
    for (const Control& control : controls.All()) {
        const auto it = widgets.find(control.id);
        if (control.fitText.empty() || it == widgets.end())
            continue;
        const QRect geometry = it->second->geometry();
        const int missing =
            WidthToShow(*it->second, QString::fromStdString(control.fitText)) - geometry.width();
        int& extra = extraAtEdge[geometry.left() + geometry.width()];
        extra = std::max(extra, missing);
    }
    // Right to left, so that no insertion moves an edge still to come.
    int grown = 0;
    for (auto it = extraAtEdge.rbegin(); it != extraAtEdge.rend(); ++it) {
        if (it->second <= 0)
            continue;
        InsertSpace(widgets, {it->first, it->second});
        grown += it->second;
    }
    return grown;
}

} // namespace qv70
