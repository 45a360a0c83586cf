// ParseWaveFile: walks the chunks of a RIFF WAVE file into a WaveInfo.
#pragma once

#include "wave_fault.h"
#include "wave_info.h"

#include <string>

namespace qv70 {

// The rule's parse: true when the file is a RIFF WAVE file whose chunks all
// fit and that holds sample data.  `info` is zeroed first, so fields the file
// does not provide read as 0.
bool ParseWaveFile(const std::string& path, WaveInfo& info);

// The same, telling why a file fails (WaveFault::None on success).
WaveFault ParseWaveFileEx(const std::string& path, WaveInfo& info);

} // namespace qv70
