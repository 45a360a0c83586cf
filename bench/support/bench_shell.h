// Running the programs under measurement through the shell.
#pragma once

#include <string>

namespace qv70::bench {

// `s` as one shell word, whatever it holds.
std::string Quote(const std::string& s);

// Runs `command` through the shell; its wall time in seconds, or a negative
// value (and a line saying so) when it failed.
double Timed(const std::string& command);

} // namespace qv70::bench
