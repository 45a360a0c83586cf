// Simulated units on the stand-in USB bus: the QV70_SIM_CONFIG setup made
// into units and plugged.
#include "sim_backend.h"

#include "sim_config.h"
#include "sim_unit.h"
#include "usb_bus.h"

#include <cstdlib>
#include <vector>

namespace qv70::unitsim {
namespace {

bool SetupNamed() {
    const char* path = std::getenv(kSimConfigVariable);
    return path && *path;
}

UsbDeviceIds UnitIds() {
    return {kUnitVendorId, kUnitProductId};
}

NTSTATUS StartConfiguredUnits(std::string* error) {
    std::string why;
    const NTSTATUS status = PlugSimulatedUnits(std::getenv(kSimConfigVariable), &why);
    if (!NT_SUCCESS(status))
        *error = std::string(kSimConfigVariable) + ": " + why;
    return status;
}

// The staged faults of the unit's place on the bus. A power cut takes the
// unit off the bus as a pulled cable does; the unit itself keeps its card
// from the bytes that reach the cut.
void StageBusFaults(int port, const BenchControls& bench) {
    const auto child = UsbPortChild(port);
    if (!child)
        return;
    const std::optional<uint32_t> leaves =
        std::min(bench.unplugAfter, bench.powerCutAfter, [](auto a, auto b) { return a && (!b || *a < *b); });
    if (leaves)
        child->DisconnectAfterBytes(*leaves);
    if (bench.nakCount)
        child->NakDataAfterBytes(bench.nakAt, *bench.nakCount);
}

} // namespace

const UsbUnitBackend kSimulatedUnitBackend{
    "unitsim",
    UnitIds,
    SetupNamed,
    StartConfiguredUnits,
};

NTSTATUS PlugSimulatedUnits(const std::string& configPath, std::string* error) {
    // Every unit is made before any is plugged: a bad line plugs nothing.
    std::vector<std::shared_ptr<SimUnit>> units;
    try {
        for (const UnitConfig& config : LoadSimConfig(configPath))
            units.push_back(SimUnit::Create(config));
    } catch (const SimConfigError& e) {
        if (error)
            *error = e.what();
        return STATUS_UNSUCCESSFUL;
    }
    for (auto& unit : units) {
        const BenchControls bench = unit->Config().bench;
        int port = 0;
        PlugSimulatedUnit(std::move(unit), &port); // a unit no driver serves is still plugged
        StageBusFaults(port, bench);
    }
    return STATUS_SUCCESS;
}

NTSTATUS PlugSimulatedUnit(std::shared_ptr<SimUnit> unit, int* port) {
    const UsbUnit usb = unit->AsUsbUnit();
    return UsbPlugUnit(UsbPluggedUnit{usb, std::move(unit)}, port);
}

std::shared_ptr<SimUnit> SimulatedUnitAt(int port) {
    const UsbPluggedUnit plugged = UsbPortUnit(port);
    SimUnit* unit = SimUnit::Of(plugged.unit);
    return unit ? std::shared_ptr<SimUnit>(plugged.owner, unit) : nullptr;
}

} // namespace qv70::unitsim
