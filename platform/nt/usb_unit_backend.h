// Where the bus's units come from: a unit backend's start-up.
//
// The bus knows a unit only by its op table (usb_unit_ops.h). A backend
// (simulated units, real units through a host library ...) finds its units
// and plugs each with UsbPlugUnit. The kernel knows no backend by name: the
// process hands the one it wants to UsbStartUnits (usb_bus.h).
#pragma once

#include "nt_status.h"

#include <cstdint>
#include <string>

// A device's vendor and product id.
struct UsbDeviceIds {
    uint16_t vendorId;
    uint16_t productId;
};

struct UsbUnitBackend {
    const char* name; // for traces and messages

    // The USB identity its units report, as this machine has it set (real
    // hardware may carry other ids than the default ones): the unit driver is
    // registered for "USB\VID_vvvv&PID_pppp" whether or not the backend starts.
    UsbDeviceIds (*Ids)();

    // Whether this process asks for the backend (its environment names a
    // setup, say). Cheap and side-effect free.
    bool (*Chosen)();

    // Plugs the backend's units in order, at PASSIVE_LEVEL, all or none. On
    // failure nothing is plugged and *error is the whole message for the user.
    NTSTATUS (*Start)(std::string* error);
};
