// Test mode from the unit panel's "Test Mode" button: reads the unit's
// identity, runs the test mode window and its bench tests on the bound
// UnitContext, and sends the model's playback routing when it ends. The
// model name it reads stays in the unit panel.
#pragma once

#include <filesystem>
#include <functional>

namespace qv70 {

// `projectFolder` is where the memory test finds its test files.
void OpenTestMode(const std::function<std::filesystem::path()>& projectFolder);

} // namespace qv70
