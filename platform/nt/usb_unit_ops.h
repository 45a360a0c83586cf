// The seam between the stand-in USB host controller and a unit plugged into it.
//
// The bus talks to "a unit" only through this table of operations, the way a
// host controller talks to a device only through packets: control transfers
// on the default pipe (descriptors and standard requests included), data
// transfers on the other endpoints (bulk or interrupt alike; the unit's
// endpoint descriptors say which), and bus reset. The simulated unit is one
// backend; a backend driving real hardware through libusb can be another.
// The backend is chosen when the unit is plugged, never at the call sites.
//
// Every call runs on the bus thread (DISPATCH_LEVEL in the stand-in kernel),
// one at a time per unit: a backend must not block.
#pragma once

#include "usb_descriptors.h"

#include <cstdint>

// The device's answer to a transaction.
enum class UsbHandshake : uint8_t {
    Ack,   // done (for data transfers: see the byte counts)
    Nak,   // not ready: the host retries the rest later
    Stall, // refused: the endpoint (or the control request) is halted
};

struct UsbUnitOps {
    const char* name; // backend name for traces

    // One control transfer on the default pipe. For an IN request the unit
    // writes at most setup.wLength bytes to data and reports them in
    // *transferred; for an OUT request data holds setup.wLength bytes.
    UsbHandshake (*Control)(void* unit, const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                            uint16_t* transferred);

    // Host to device on endpoint `endpoint`: `length` bytes sent as packets of
    // the endpoint's maximum size, the last one short when length is not a
    // multiple of it; length 0 is one zero-length packet. *accepted counts the
    // bytes the unit took before a Nak or Stall (always whole packets).
    UsbHandshake (*DataOut)(void* unit, uint8_t endpoint, const uint8_t* data, uint32_t length,
                            uint32_t* accepted);

    // Device to host: the unit sends up to `length` bytes as packets; a short
    // packet ends the transfer (Ack with *transferred < length). Nak with
    // *transferred > 0 means those bytes went and the rest must wait.
    UsbHandshake (*DataIn)(void* unit, uint8_t endpoint, uint8_t* data, uint32_t length,
                           uint32_t* transferred);

    // Port reset: the unit returns to its default, unconfigured state.
    void (*BusReset)(void* unit);
};

// A unit as the bus holds it: its backend and the backend's own object.
struct UsbUnit {
    const UsbUnitOps* ops = nullptr;
    void* context = nullptr;
};
