// Runs a program of the build as a user would and captures what it prints.
#pragma once

#include <string>

namespace qv70::test {

struct ProcessResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string output; // standard output and standard error together
};

// Runs `command` through /bin/sh; arguments must already be quoted.
ProcessResult RunProcess(const std::string& command);

// Single-quotes one argument for /bin/sh.
std::string ShellQuote(const std::string& arg);


} // namespace qv70::test
