// Writers of the information file: the PC form (programming panel into the
// project folder) and the unit form (unit panel into the unit's memory).
// Both return the file's bytes exactly as they go to disk or to the unit.
#pragma once

#include "panel_content.h"

#include <string>
#include <string_view>

namespace qv70 {

// CR LF lines, explanation without its empty lines, 0x1A with no line break
// after it.
std::string BuildPcInformationText(const PanelContent& panel);

// CR LF lines, explanation as stored (empty lines kept) followed by CR LF,
// then 0x1A.
std::string BuildUnitInformationText(const PanelContent& panel);

// The form of a freshly formatted or cleared unit: intervals 9999, empty
// rows and texts, the given model.
std::string BuildFreshUnitInformationText(std::string_view model);

} // namespace qv70
