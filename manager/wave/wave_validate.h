// ValidateWaveFile: the wave rule every file passes before it goes to the
// unit or into a project.
#pragma once

#include "wave_fault.h"
#include "wave_info.h"

#include <string>
#include <string_view>

namespace qv70 {

class WorkingFolder;

// The name rule on the last component of `path`: ".WAV" in any letter case
// after 1 to 8 bytes holding no further "." and none of the characters a
// short file name forbids (" * + , / : ; < = > ? [ \ ] | and control bytes).
WaveFault CheckWaveFileName(std::string_view path);

// The format rule: 16-bit mono PCM at 44,100 samples per second.
WaveFault CheckWaveFormat(const WaveInfo& info);

// The whole rule without writing anything.
struct WaveCheck {
    WaveFault fault = WaveFault::None;
    bool needsCleanCopy = false; // extra chunks, a RIFF size too large, or a long "fmt "
    WaveInfo info{};
};
WaveCheck CheckWaveFile(const std::string& path);

// The rule's validation.  A valid file whose header carries extra matter is
// replaced by a canonical copy in `folder` and `path` then names that copy;
// callers must go on with the path they get back.
bool ValidateWaveFile(std::string& path, WorkingFolder& folder);
WaveFault ValidateWaveFileEx(std::string& path, WorkingFolder& folder);

// The file name part of a path (after the last "/").
std::string_view FileNameOf(std::string_view path);

} // namespace qv70
