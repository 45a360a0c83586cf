/*
 * Bridges the view tests to the simulated unit backend. PlugSimulatedUnits writes a units.conf
 * file of "unit" lines into the given folder, hands it to unitsim, and returns the USB ports that
 * appeared. The other functions look up the simulated unit on a port to read its panel or to fix
 * its clock or status bits. They do nothing, or return default values, when no unit sits on that
 * port.
 */
#include "sim_bus.h"

#include "sim_backend.h"
#include "sim_unit.h"
#include "usb_bus.h"

#include <fstream>

namespace qv70::test {

std::vector<int> PlugSimulatedUnits(const std::string& folder, const std::vector<std::string>& configLines,
                                    std::string* error) {
    const std::string path = folder + "/units.conf";
    {
        // The inner scope closes the stream, so the file is complete before unitsim reads it.
        std::ofstream config(path);
        for (const std::string& line : configLines)
            config << "unit " << line << "\n";
    }
    // The new ports are taken as the run from the port count before plugging up to the count
    // after. A refused configuration returns an empty list.
    const int before = UsbPortCount();
    if (!NT_SUCCESS(unitsim::PlugSimulatedUnits(path, error)))
        return {};
    std::vector<int> ports;
    for (int port = before; port < UsbPortCount(); ++port)
        ports.push_back(port);
    return ports;
}

bool UnplugPort(int port) {
    return NT_SUCCESS(UsbUnplugPort(port));
}

void FreezeUnitClock(int port) {
    if (auto unit = unitsim::SimulatedUnitAt(port))
        unit->SetClock([] { return std::uint64_t(1000); });
}

void HoldOperatingBits(int port, std::uint8_t low) {
    if (auto unit = unitsim::SimulatedUnitAt(port))
        unit->SetOperatingBits(low);
}

bool UnitActive(int port) {
    auto unit = unitsim::SimulatedUnitAt(port);
    return unit && unit->Panel().activity != unitsim::UnitActivity::Idle;
}

UnitOutputState UnitOutputs(int port) {
    auto unit = unitsim::SimulatedUnitAt(port);
    if (!unit)
        return {};
    const unitsim::UnitPanel panel = unit->Panel();
    return {panel.leds, panel.busyOutput, panel.frontLed};
}

UnitPlayback UnitPlaying(int port) {
    auto unit = unitsim::SimulatedUnitAt(port);
    if (!unit)
        return {};
    const unitsim::UnitPanel panel = unit->Panel();
    // A file name is reported only while the unit is Playing. Recording or idle gives "".
    return {panel.activity == unitsim::UnitActivity::Playing ? panel.playing : "", panel.routeMessage};
}

} // namespace qv70::test
