// The stand-in USB bus: the root hub's ports, one unit plugged into each.
//
// A unit is plugged as its backend's op table and context (usb_unit_ops.h)
// with an owner that keeps the context alive; the bus never looks behind
// them. At boot the process starts one unit backend (UsbStartUnits), which
// plugs its units in order through the PnP manager; tests and tools may plug,
// unplug and replug ports at run time. Each port is a UsbBusChild.
// QV70_USB_TIMING=full-speed at start (or UsbSetFullSpeedTiming) runs every
// port at full-speed timing, for benchmarks. QV70_USB_COMPLETIONS=bus-thread
// (or UsbSetCompletionsOnBusThreadOnly) makes every port complete on its bus
// thread only, never on an idle port's submitter: every completion then races
// the code that submitted it, for the thread sanitizer to watch.
//
// All calls run at PASSIVE_LEVEL.
#pragma once

#include "pnp_manager.h"
#include "usb_bus_child.h"
#include "usb_unit_backend.h"

#include <memory>
#include <string>

// A unit as the bus holds it.
struct UsbPluggedUnit {
    UsbUnit unit;
    std::shared_ptr<void> owner; // keeps unit.context alive while the port exists
};

// Starts the bus once per process: reads QV70_USB_TIMING and
// QV70_USB_COMPLETIONS, then the backend plugs its units. Later calls do
// nothing and give the first call's result.
// No backend: no units and success. A backend that fails plugs nothing:
// its status, and *error says why.
NTSTATUS UsbStartUnits(const UsbUnitBackend* backend, std::string* error);

// Plugs a unit into a new port; *port is its number (0, 1, ...). The port
// exists even when no driver serves the unit (the status says why).
NTSTATUS UsbPlugUnit(UsbPluggedUnit unit, int* port);
// Pulls the port's cable: its pending requests fail, then the PnP manager
// removes the device.
NTSTATUS UsbUnplugPort(int port);
// Plugs the same unit into the port again (a new device for the PnP manager).
NTSTATUS UsbReplugPort(int port);

int UsbPortCount();
std::shared_ptr<UsbBusChild> UsbPortChild(int port); // null when unplugged
UsbPluggedUnit UsbPortUnit(int port);                // empty for a bad port
NtDeviceId UsbPortDevice(int port);

void UsbSetFullSpeedTiming(bool on);
void UsbSetCompletionsOnBusThreadOnly(bool on);
