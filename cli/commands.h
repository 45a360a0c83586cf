// qv70 subcommands: each file adds its subcommand to the application and
// binds its options; the run function calls the same operations as the manager.
#pragma once

#include <CLI/CLI.hpp>

#include <span>

namespace qv70::cli {

// Exit codes of every command.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1, // the operation failed; the system's message is on stderr
    kExitUsage = 2,  // the command line was wrong
};

// Thrown by a command's run function to end with a given exit code after
// its message has been printed.
struct CommandExit {
    int code;
};

using SetupFn = void (*)(CLI::App& app);

// All subcommands, in the order --help lists them.
std::span<const SetupFn> AllCommands();

} // namespace qv70::cli
