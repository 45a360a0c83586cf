// The simulated sample-data disc: a folder laid out like the supplied disc
// ("English/Sample data/Sign", "English/Sample data/BGM") holding our own
// default files under the names of the media sets: chimes and background
// music synthesized with sox, announcements spoken with espeak-ng, all in
// the format the unit plays (16-bit mono PCM, 44,100 samples per second).
#pragma once

#include <string>

namespace qv70::cli {

// The variable that names the disc folder for the manager and qv70.
inline constexpr const char kSampleDiscVariable[] = "QV70_SAMPLE_DISC";

// Writes the disc into `root` (created when missing); false with `error`
// set when a file could not be made.  Existing files are replaced.
bool MakeSampleDisc(const std::string& root, std::string& error);

} // namespace qv70::cli
