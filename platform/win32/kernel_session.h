// The stand-in kernel as the user-mode calls see it, in plain types and the
// shared GUID: no kernel header reaches user-mode code through it.
//
// The kernel boots on the first call of the process: the unit backend the
// process asks for (simulated units when QV70_SIM_CONFIG names a setup)
// plugs its units on the stand-in USB bus, with the unit driver QV70_USB
// registered for their hardware id beforehand - or, when a system root is set
// (system_root.h), with the drivers installed there (installed_drivers.h).
// The driver
// module is "QV70_USB" plus the shared-library suffix, taken from the folder
// of the module that holds this code (the device library qv70dev, or a test
// program); QV70_UNIT_DRIVER names another module (tests serve the units
// with stub drivers).  The kernel shuts down at process exit (it removes the devices,
// unloads the drivers and reports their leaks).
#pragma once

#include "guiddef.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv70::win32 {

using KernelStatus = std::int32_t; // an NTSTATUS

// The driver module the boot registers (or registered).
std::string UnitDriverModule();

// Boots once; false when the configuration could not be used (the reason is
// written once to standard error) - the kernel then runs without units.
bool EnsureKernelBooted();

// Present interfaces of a class, as "\\?\..." paths, in arrival order.
std::vector<std::string> PresentInterfacePaths(const GUID& interfaceClass);

// Arrivals (true) and removals (false) of the interfaces of a class, on the
// thread that plugs or unplugs the device, with the path as
// PresentInterfacePaths gives it. Does not boot the kernel.
using InterfaceChangeListener = std::function<void(bool arrival, const std::string& path)>;
int SubscribeInterfaceChanges(const GUID& interfaceClass, InterfaceChangeListener listener);
void UnsubscribeInterfaceChanges(int subscription);

// Whether a device of that instance id ("USB\VID_1209&PID_0001\0") is
// plugged in this process's kernel.
bool KernelInstancePresent(const std::string& instanceId);
// Ejects it (QUERY_REMOVE, then REMOVE; vetoed while handles are open or when
// its driver refuses).  STATUS_NO_SUCH_DEVICE when it is not plugged.
KernelStatus KernelEjectInstance(const std::string& instanceId);

KernelStatus KernelOpen(const std::string& path, std::uint32_t desiredAccess, void** handle);
KernelStatus KernelClose(void* handle);
KernelStatus KernelRead(void* handle, void* buffer, std::uint32_t length, std::uint32_t* transferred);
KernelStatus KernelWrite(void* handle, const void* buffer, std::uint32_t length, std::uint32_t* transferred);
KernelStatus KernelControl(void* handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                           void* output, std::uint32_t outputLength, std::uint32_t* returned);

} // namespace qv70::win32
