#include "common_options.h"

namespace qv70::cli {

void AddUnitOption(CLI::App& cmd, CommonOptions& opts) {
    cmd.add_option("--unit", opts.unit, "Device index of the unit (0 = first unit found)")
        ->check(CLI::Range(0u, 16u));
}

void AddYesOption(CLI::App& cmd, CommonOptions& opts) {
    cmd.add_flag("-y,--yes", opts.yes, "Answer Yes to every confirmation");
}

void AddJsonOption(CLI::App& cmd, CommonOptions& opts) {
    cmd.add_flag("--json", opts.json, "Print machine-readable JSON");
}

} // namespace qv70::cli
