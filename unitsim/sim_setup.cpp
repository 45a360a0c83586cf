/*
 * Builds a new simulated setup in one folder. It checks the request, creates the folder, and makes
 * or checks one card image per unit through SimUnit::Create. The configuration text is assembled
 * in memory from FormatSimConfigLine output, written under a temporary name and renamed into
 * place. An existing configuration file is refused before any card is touched.
 */
#include "sim_setup.h"

#include "card_geometry.h"
#include "sim_config.h"
#include "sim_unit.h"
#include "unit_models.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace qv70::unitsim {

std::string MakeSimSetup(const SimSetupRequest& request) {
    namespace fs = std::filesystem;
    const auto model = ModelByName(request.model);
    if (!model)
        throw SimConfigError("unknown model '" + request.model +
                             "' (QV-70S, M-70S, QV-70R, MC-70QV, QV-70A or QV-70BU)");
    if (!GeometryForSize(request.sizeMb))
        throw SimConfigError("bad card size " + std::to_string(request.sizeMb) + " (16, 32, 64 or 128)");
    if (request.units < 1 || request.units > kMaxSimUnits)
        throw SimConfigError("bad number of units " + std::to_string(request.units) + " (1 to " +
                             std::to_string(kMaxSimUnits) + ")");
    std::error_code ec;
    fs::create_directories(request.folder, ec);
    // After this call `ec` reflects only fs::absolute, so a folder that create_directories failed
    // to make is caught by the is_directory test.
    const fs::path folder = fs::absolute(request.folder, ec);
    if (ec || !fs::is_directory(folder))
        throw SimConfigError(request.folder + ": cannot create the folder");
    const fs::path config = folder / kSimConfigFileName;
    if (fs::exists(config))
        throw SimConfigError(config.string() + ": exists already; remove it to make a new setup");

    std::string text = "# Simulated units for QV70_SIM_CONFIG; one line a unit.\n";
    for (unsigned n = 0; n < request.units; ++n) {
        UnitConfig unit;
        unit.modelCode = model->code;
        unit.unitNumber = uint8_t(n);
        unit.sizeMb = request.sizeMb;
        unit.cardPath = (folder / ("unit" + std::to_string(n) + ".card")).string();
        unit.sourceFile = config.string();
        unit.sourceLine = int(n) + 2;
        // The returned unit is dropped at once, and its destructor unlocks the card. A card that
        // cannot be made or does not match throws, leaving no configuration file.
        SimUnit::Create(unit); // creates and formats the card, or checks the one there
        text += FormatSimConfigLine(unit) + "\n";
    }
    // Written whole under a temporary name, then renamed into place.
    const fs::path temp = folder / (std::string(kSimConfigFileName) + ".tmp" + std::to_string(getpid()));
    {
        std::ofstream out(temp, std::ios::binary);
        out << text;
        if (!out.flush())
            throw SimConfigError(temp.string() + ": cannot write");
    }
    fs::rename(temp, config, ec);
    if (ec) {
        // The temporary file is removed so that a failed rename leaves nothing behind.
        fs::remove(temp);
        throw SimConfigError(config.string() + ": " + ec.message());
    }
    return config.string();
}

} // namespace qv70::unitsim
