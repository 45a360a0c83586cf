// The form's own push button face for "Start" and "Format": a flat grey
// plate with a raised frame, sunken while pressed, a focus rectangle inside
// and the caption centred on one line.
#pragma once

#include <QPushButton>

namespace qv70 {

class DrawnButton : public QPushButton {
public:
    explicit DrawnButton(QWidget* parent = nullptr) : QPushButton(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace qv70
