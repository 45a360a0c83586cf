// Where DrvSweep's options come from: the parameter file "DrvSweep.prm" beside
// the loaded module named DrvSweep.dll, else the process command line.  Runs
// in the host's thread (user mode).
#pragma once

#include <optional>
#include <string>

namespace drvsweep {

// The parameter file's option text; nullopt when there is no such module or
// file, or the file cannot be opened (it is opened without sharing) or read.
std::optional<std::string> ReadParameterFileText();

// The parameter file's text, else the command line's.
std::string ReadOptionText();

} // namespace drvsweep
