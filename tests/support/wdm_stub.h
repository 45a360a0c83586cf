// What the small WDM drivers of the tests have in common: a function device
// on a unit's physical device with one interface, enabled while started,
// forwarding PnP and power. Each driver adds its own dispatch routines.
//
// Environment: kernel mode, PASSIVE_LEVEL (dispatch routines and AddDevice).
#pragma once

#include "nt_kernel.h"

namespace qv70::test {

// The first member of every stub driver's device extension.
struct WDM_STUB_EXTENSION {
    PDEVICE_OBJECT Lower;
    UNICODE_STRING InterfaceName;
};

inline WDM_STUB_EXTENSION* WdmStubExtension(PDEVICE_OBJECT device) {
    return static_cast<WDM_STUB_EXTENSION*>(device->DeviceExtension);
}

// Completes the IRP; returns `status`.
NTSTATUS WdmStubComplete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);

// Starts after the lower drivers and then enables the interface; surprise
// removal and removal disable it, removal also deletes the device; every other
// request goes down with success.
NTSTATUS WdmStubDispatchPnp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS WdmStubDispatchPower(PDEVICE_OBJECT device, PIRP irp);

// Creates the device with an extension of `extensionBytes` (WDM_STUB_EXTENSION
// first, the rest zeroed), registers its interface of `interfaceClass`,
// attaches it and sets `ioFlags`. Nothing is left behind on failure.
NTSTATUS WdmStubAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo, const GUID& interfaceClass,
                          ULONG extensionBytes, ULONG ioFlags, PDEVICE_OBJECT* created);

} // namespace qv70::test
