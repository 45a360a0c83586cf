// The process's command line as the platform gives it: one text.  Linux keeps
// only the argument vector, so the text is rebuilt from it (/proc/self/cmdline),
// arguments joined by one space, an argument that contains a blank or a tab
// (or is empty) wrapped in double quotes.  Arguments with double quotes of
// their own cannot be rebuilt faithfully; programs that pass the line on
// (the rundll32 host) refuse them.
#pragma once

#include "win32_types.h"

#include <string>
#include <vector>

// The same text for the life of the process.
LPSTR WINAPI GetCommandLineA();

namespace qv70::win32 {
// The rebuilding rule itself.
std::string CommandLineFromArguments(const std::vector<std::string>& arguments);
} // namespace qv70::win32
