// Making a simulated setup: a configuration file and formatted card images
// in one folder (`qv70 sim init`, and scripts/run's default setup).
#pragma once

#include <cstdint>
#include <string>

namespace qv70::unitsim {

struct SimSetupRequest {
    std::string folder;
    unsigned units = 1; // unit numbers 0 .. units - 1
    std::string model = "QV-70A";
    uint32_t sizeMb = 32;
};

constexpr const char* kSimConfigFileName = "sim.conf";
constexpr unsigned kMaxSimUnits = 17; // device indexes the manager looks at

// Creates the folder if needed, one formatted card "unitN.card" per unit and
// "sim.conf" naming them; returns the configuration file's path. Throws
// SimConfigError for a bad request, an existing configuration file (it is
// never replaced) or a card image that cannot be made or used.
std::string MakeSimSetup(const SimSetupRequest& request);

} // namespace qv70::unitsim
