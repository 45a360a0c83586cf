// Flags shared by the subcommands (--unit, --yes, --json), bound the same way
// everywhere.
#pragma once

#include <CLI/CLI.hpp>

namespace qv70::cli {

struct CommonOptions {
    unsigned unit = 0; // device index
    bool yes = false;  // answer confirmations with Yes
    bool json = false; // machine-readable output
};

void AddUnitOption(CLI::App& cmd, CommonOptions& opts);
void AddYesOption(CLI::App& cmd, CommonOptions& opts);
void AddJsonOption(CLI::App& cmd, CommonOptions& opts);

} // namespace qv70::cli
