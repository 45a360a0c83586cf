#include "commands.h"

#include <array>

namespace qv70::cli {

namespace {
// Add one line per subcommand file.
constexpr std::array<SetupFn, 0> kCommands{};
} // namespace

std::span<const SetupFn> AllCommands() { return kCommands; }

} // namespace qv70::cli
