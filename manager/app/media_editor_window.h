// The media page editor on Qt: the unit panel's "Initialize Media" shows it
// as a modeless window with the main view disabled, sized to its details
// state, and painted during its whole-card loops without letting user input
// in. What the editor keeps lasts the program run.
#pragma once

#include "cqvusb.h"
#include "smartmedia_edit.h"

#include <functional>

namespace qv70 {

class MediaEditorWindow {
public:
    MediaEditorWindow(UnitContext& unit, std::function<int()> mediaKind, const bool& testModeUnlocked)
        : m_unit(unit), m_mediaKind(std::move(mediaKind)), m_testModeUnlocked(testModeUnlocked) {}

    // Shows the editor over `owner` until it is closed.
    void Show(const Form* owner);

private:
    UnitContext& m_unit;
    std::function<int()> m_mediaKind;
    const bool& m_testModeUnlocked;
    SmartmediaEditMemory m_memory;
};

} // namespace qv70
