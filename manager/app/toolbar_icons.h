// The toolbar's 16 x 15 button images, drawn by the program.
#pragma once

#include "main_frame_resources.h"

#include <QIcon>

namespace qv70 {

QIcon ToolbarIcon(FrameCommand command);
// The program's icon (window, about dialog).
QIcon ProgramIcon();

} // namespace qv70
