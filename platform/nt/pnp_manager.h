// The stand-in PnP and power manager: driver modules per hardware id, one
// physical device object per plugged bus child, the PnP sequence a real
// system sends, system power changes, and the kernel's shutdown.
//
// All calls run at PASSIVE_LEVEL and send their IRPs synchronously.
#pragma once

#include "bus_child.h"
#include "power.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef ULONG NtDeviceId;

// Which driver module (a loadable module exporting DriverEntry) serves a hardware id.
void NtRegisterDriverForHardwareId(const std::string& hardwareId, const std::string& modulePath);

// Installed drivers (a system on disk): from now on a device's driver module is
// what the locator names for its instance id ("" = none installed, the device
// stays without a driver), in place of the registrations above.  Instance ids
// then number the devices of one hardware id 0, 1, ... (the lowest number no
// plugged device holds), so the units plugged at boot keep their ids, and
// their installed state, from one process to the next.
using NtDriverLocator = std::function<std::string(const std::string& instanceId)>;
void NtUseInstalledDrivers(NtDriverLocator locator);
// The plugged device with that instance id (letter case ignored); 0 when none.
NtDeviceId NtFindDeviceByInstanceId(const std::string& instanceId);

// Creates the PDO, loads the driver if needed (dlopen + DriverEntry), calls AddDevice and
// starts the device (IRP_MN_START_DEVICE, capabilities, S0). The device stays known (and its
// id valid) even when no driver could be loaded or started; the status tells why.
NTSTATUS NtPlugDevice(std::shared_ptr<BusChild> child, NtDeviceId* id);
// As NtPlugDevice, but the device is left added and not started (for tests of that state);
// NtStartDevice starts it.
NTSTATUS NtPlugDeviceWithoutStart(std::shared_ptr<BusChild> child, NtDeviceId* id);
NTSTATUS NtStartDevice(NtDeviceId id);
// Unplug: IRP_MN_SURPRISE_REMOVAL at once, IRP_MN_REMOVE_DEVICE when the last handle
// on the device is closed (at once when none is open). The driver unloads with its last device.
NTSTATUS NtUnplugDevice(NtDeviceId id);
// Orderly removal (an eject): QUERY_REMOVE then REMOVE, or CANCEL_REMOVE when vetoed or handles are open.
NTSTATUS NtEjectDevice(NtDeviceId id);
// Resource rebalance: QUERY_STOP, STOP, START again; CANCEL_STOP when vetoed.
NTSTATUS NtRebalanceDevice(NtDeviceId id);
// A system power change sent to every started stack (SET_POWER with a system state).
NTSTATUS NtSetSystemPowerState(SYSTEM_POWER_STATE state);
// Query then set; a refused query sends no set.
NTSTATUS NtRequestSystemPowerState(SYSTEM_POWER_STATE state);

enum class NtDeviceState { NotStarted, Started, Stopped, SurpriseRemoved, Removed };
NtDeviceState NtQueryDeviceState(NtDeviceId id);
PDEVICE_OBJECT NtPhysicalDeviceObject(NtDeviceId id); // null when removed
std::vector<NtDeviceId> NtPluggedDevices();

// Removes every device, unloads every driver and reports what they leaked
// (verifier faults). Runs at process exit too; safe to call more than once.
void NtShutdownKernel();

// Drivers currently loaded (module paths), for tests.
std::vector<std::string> NtLoadedDrivers();
