// The flags several commands share (--unit, --yes, --json, --slot).  They are
// bound once, on the program, and every subcommand passes the options it does
// not know up to it, so a shared flag may stand before or after the
// subcommand.  Each command names the shared flags it reads; any other one
// given is a usage error, whichever side of the subcommand it stands on.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

namespace qv70::cli {

enum SharedFlag : unsigned {
    kFlagUnit = 1, // --unit N: device index
    kFlagYes = 2,  // --yes: answer confirmations with Yes
    kFlagJson = 4, // --json: machine-readable output
    kFlagSlot = 8, // --slot N: slot number, 4 being the information file
};

struct CommonOptions {
    unsigned unit = 0;
    bool yes = false;
    bool json = false;
    unsigned slot = 0;
};

// This run's values of the shared flags.
const CommonOptions& SharedFlags();

// Binds the shared flags on the program.  Call it before adding subcommands:
// they take over its pass-up of unknown options when they are added.
void AddSharedFlags(CLI::App& app);

// Makes `run` the subcommand's action.  Before it runs, a shared flag given
// outside `reads`, or one of `needs` missing, ends the run as a usage error.
void BindCommand(CLI::App& cmd, unsigned reads, std::function<void()> run, unsigned needs = 0);

} // namespace qv70::cli
