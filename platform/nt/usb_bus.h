// The stand-in USB bus: the root hub's ports, one unit plugged into each.
//
// At boot the units listed in the file named by QV70_SIM_CONFIG are made
// (unitsim) and plugged, in order, through the PnP manager; tests and tools
// may unplug and replug a port at run time. Each port is a UsbBusChild.
// QV70_USB_TIMING=full-speed at boot (or UsbSetFullSpeedTiming) runs every
// port at full-speed timing, for benchmarks.
//
// All calls run at PASSIVE_LEVEL.
#pragma once

#include "pnp_manager.h"
#include "usb_host_controller.h"

#include <memory>
#include <string>

namespace qv70::unitsim {
class SimUnit;
}

// Plugs the configured simulated units, once per process: later calls do
// nothing and give the first call's result. No variable: no units and
// success. A configuration or card image that cannot be used: nothing is
// plugged, STATUS_UNSUCCESSFUL and *error says "file:line: why".
NTSTATUS UsbBootSimulatedUnits(std::string* error);

// Plugs the units of one configuration file (the work of the boot above),
// all or none.
NTSTATUS UsbPlugUnitsFromConfig(const std::string& path, std::string* error);

// Plugs a unit into a new port; *port is its number (0, 1, ...).
NTSTATUS UsbPlugUnit(std::shared_ptr<qv70::unitsim::SimUnit> unit, int* port);
// Pulls the port's cable: its pending requests fail, then the PnP manager
// removes the device.
NTSTATUS UsbUnplugPort(int port);
// Plugs the same unit into the port again (a new device for the PnP manager).
NTSTATUS UsbReplugPort(int port);

int UsbPortCount();
std::shared_ptr<UsbBusChild> UsbPortChild(int port);           // null when unplugged
std::shared_ptr<qv70::unitsim::SimUnit> UsbPortUnit(int port); // null for a bad port
NtDeviceId UsbPortDevice(int port);

void UsbSetFullSpeedTiming(bool on);
