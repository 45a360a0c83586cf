// Our own audio, made by outside programs: sox synthesizes tones and
// converts speech into the format the unit plays.
#pragma once

#include <string>
#include <vector>

namespace qv70::cli {

// Runs a program found on PATH; true when it exited with 0.
bool RunProgram(std::vector<std::string> args);

// The options of sox's output: the format the unit plays (16-bit mono PCM,
// 44,100 samples per second).
const std::vector<std::string>& UnitWaveFormat();

// `out` made by sox from nothing with the given effects ("synth" ...);
// without `dither`, silence stays exact zeros.
bool SynthesizeWithSox(const std::vector<const char*>& effects, const std::string& out, bool dither = true);

} // namespace qv70::cli
