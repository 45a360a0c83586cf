// The simulated units as a backend of the stand-in USB bus: the one part of
// unitsim the rest of the system reaches at run time.
//
// The backend is chosen when QV70_SIM_CONFIG names a setup; its start plugs
// the units of that file in order, all or none. Tests and benchmarks plug
// units of their own through the same calls.
//
// All calls run at PASSIVE_LEVEL.
#pragma once

#include "usb_unit_backend.h"

#include <memory>
#include <string>

namespace qv70::unitsim {

class SimUnit;

// Start-up failure reads "QV70_SIM_CONFIG: file:line: why".
extern const UsbUnitBackend kSimulatedUnitBackend;

// Plugs the units of one configuration file, all or none: a line or a card
// image that cannot be used plugs nothing, STATUS_UNSUCCESSFUL and *error
// says "file:line: why".
NTSTATUS PlugSimulatedUnits(const std::string& configPath, std::string* error);
// Plugs one unit into a new port; *port is its number.
NTSTATUS PlugSimulatedUnit(std::shared_ptr<SimUnit> unit, int* port);
// The simulated unit on a port; null for a bad port or another backend's unit.
std::shared_ptr<SimUnit> SimulatedUnitAt(int port);

} // namespace qv70::unitsim
