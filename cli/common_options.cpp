/*
 * Holds the values of the shared flags in one file-scope CommonOptions that AddSharedFlags binds
 * on the program, so CLI11 fills it wherever on the line a flag stands. BindCommand gives each
 * subcommand a help footer naming the flags it reads and a callback that checks them before
 * running. That check walks up to the program, looks each flag up by name and compares its count
 * with the command's `reads` and `needs` bits.
 */
#include "common_options.h"

#include "command_outcome.h"
#include "cqvusb.h"

#include <string>

namespace qv70::cli {

namespace {

// Filled by CLI11 while parsing and read through SharedFlags afterwards; fields keep their
// defaults when a flag is not given.
CommonOptions g_shared;

struct SharedFlagName {
    SharedFlag flag;
    const char* name;
};
// Each name must match the long name given to add_option or add_flag below, because
// CheckSharedFlags looks the option up on the program by this name.
constexpr SharedFlagName kSharedFlagNames[] = {
    {kFlagUnit, "--unit"},
    {kFlagYes, "--yes"},
    {kFlagJson, "--json"},
    {kFlagSlot, "--slot"},
};

// The shared flags are bound only on the root, so their counts are read there whatever subcommand
// is running.
const CLI::App& ProgramOf(const CLI::App& cmd) {
    const CLI::App* app = &cmd;
    while (app->get_parent())
        app = app->get_parent();
    return *app;
}

// "wav check": the subcommand as the user typed it.
std::string CommandPath(const CLI::App& cmd) {
    std::string path = cmd.get_name();
    // Stops before the root, leaving the program name out: "show" under "info" under "qv70" gives
    // "info show".
    for (const CLI::App* app = cmd.get_parent(); app && app->get_parent(); app = app->get_parent())
        path = app->get_name() + " " + path;
    return path;
}

// For example "qv70 stop --json": stop reads only kFlagUnit, so --json is given outside `reads`
// and the run ends with "--json does not apply to stop".
void CheckSharedFlags(const CLI::App& cmd, unsigned reads, unsigned needs) {
    const CLI::App& program = ProgramOf(cmd);
    for (const SharedFlagName& shared : kSharedFlagNames) {
        const bool given = program.get_option(shared.name)->count() > 0;
        if (given && !(reads & shared.flag))
            UsageError(std::string(shared.name) + " does not apply to " + CommandPath(cmd));
        if (!given && (needs & shared.flag))
            throw CLI::RequiredError(shared.name);
    }
}

// The subcommand's help names the shared flags it reads, which its own list
// of options does not show.
std::string SharedFlagsFooter(unsigned reads, unsigned needs) {
    std::string names;
    for (const SharedFlagName& shared : kSharedFlagNames) {
        if (!(reads & shared.flag))
            continue;
        // For play (reads unit and slot, needs slot) this builds "--unit, --slot (required)".
        names += (names.empty() ? "" : ", ") + std::string(shared.name);
        if (needs & shared.flag)
            names += " (required)";
    }
    // A command that reads no shared flag, such as sim init, gets an empty footer.
    return names.empty() ? names : "Shared flags (before or after the subcommand, see qv70 --help): " + names;
}

} // namespace

const CommonOptions& SharedFlags() {
    return g_shared;
}

void AddSharedFlags(CLI::App& app) {
    app.fallthrough();
    const char* group = "Shared flags (before or after the subcommand)";
    app.add_option("--unit", g_shared.unit, "Device index of the unit (0 = first unit found)")
        ->check(CLI::Range(0u, unsigned(kMaxUnits - 1)))
        ->group(group);
    app.add_flag("-y,--yes", g_shared.yes, "Answer Yes to every confirmation")->group(group);
    app.add_flag("--json", g_shared.json, "Print machine-readable JSON")->group(group);
    app.add_option("--slot", g_shared.slot, "Slot number (4: the information file)")
        ->check(CLI::Range(0u, unsigned(kInfoFileSlot)))
        ->group(group);
}

void BindCommand(CLI::App& cmd, unsigned reads, std::function<void()> run, unsigned needs) {
    cmd.footer(SharedFlagsFooter(reads, needs));
    // The callback runs after the whole line is parsed, so flags typed after the subcommand are
    // already counted.
    cmd.callback([&cmd, reads, needs, run = std::move(run)] {
        CheckSharedFlags(cmd, reads, needs);
        run();
    });
}

} // namespace qv70::cli
