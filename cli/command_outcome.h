// How a qv70 run ends: exit 0 on success, 1 when the operation failed (its
// message on standard error), 2 on a usage error.  Commands only throw; the
// one place that prints an outcome and picks its exit code is RunCommandLine.
#pragma once

#include <CLI/CLI.hpp>

#include <stdexcept>
#include <string>

namespace qv70::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1, // the operation failed; the system's message is on stderr
    kExitUsage = 2,  // the command line was wrong
};

// A failed operation.  what() is the line for standard error; it is empty
// when the message has been shown already (through the UiPort, or a
// command's own per-file report).
class CommandFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ends the command as failed with `message` (or none, see CommandFailed).
[[noreturn]] void Fail(const std::string& message = {});
// Ends the command as a usage error, reported the way the parser reports its own.
[[noreturn]] void UsageError(const std::string& message);

// Parses the command line, runs the chosen command and returns its exit code.
int RunCommandLine(CLI::App& app, int argc, char** argv);

} // namespace qv70::cli
