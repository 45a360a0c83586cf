// qv70 subcommands: each file adds its subcommand to the application and
// binds its options; the run function calls the same operations as the manager.
#pragma once

#include <CLI/CLI.hpp>

#include <span>

namespace qv70::cli {

using SetupFn = void (*)(CLI::App& app);

// All subcommands, in the order --help lists them.
std::span<const SetupFn> AllCommands();

} // namespace qv70::cli
