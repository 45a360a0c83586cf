#include "commands.h"

#include <array>

namespace qv70::cli {

void SetupInfoCommand(CLI::App& app); // info_command.cpp
void SetupWavCommand(CLI::App& app);  // wav_command.cpp
void SetupSimCommand(CLI::App& app);  // sim_command.cpp
// units_command.cpp
void SetupUnitsCommand(CLI::App& app);

namespace {
// Add one line per subcommand file.
constexpr SetupFn kCommands[] = {
    SetupInfoCommand,
    SetupWavCommand,
    SetupSimCommand,
    SetupUnitsCommand,
};
} // namespace

std::span<const SetupFn> AllCommands() {
    return kCommands;
}

} // namespace qv70::cli
