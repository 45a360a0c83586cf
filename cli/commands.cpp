#include "commands.h"

#include <array>

namespace qv70::cli {

void SetupInfoCommand(CLI::App& app); // info_command.cpp
void SetupWavCommand(CLI::App& app);  // wav_command.cpp
void SetupSimCommand(CLI::App& app);  // sim_command.cpp
// units_command.cpp
void SetupUnitsCommand(CLI::App& app);
// Unit commands, one file each: ls_command.cpp, transfer_command.cpp,
// control_command.cpp, project_command.cpp, init_media_command.cpp.
void SetupLsCommand(CLI::App& app);
void SetupTransferCommands(CLI::App& app);
void SetupControlCommands(CLI::App& app);
void SetupProjectCommands(CLI::App& app);
void SetupInitMediaCommand(CLI::App& app);
void SetupTestCommands(CLI::App& app); // test_command.cpp
void SetupCardCommand(CLI::App& app);  // card_command.cpp

namespace {
// Add one line per subcommand file.
constexpr SetupFn kCommands[] = {
    SetupInfoCommand,      SetupWavCommand,       SetupSimCommand,      SetupUnitsCommand,
    SetupLsCommand,        SetupTransferCommands, SetupControlCommands, SetupProjectCommands,
    SetupInitMediaCommand, SetupTestCommands,     SetupCardCommand,
};
} // namespace

std::span<const SetupFn> AllCommands() {
    return kCommands;
}

} // namespace qv70::cli
