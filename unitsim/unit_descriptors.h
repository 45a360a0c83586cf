// The unit's USB identity: device, configuration, interface and endpoint
// descriptors, and the standard requests every device answers.
#pragma once

#include "nt/usb_descriptors.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace qv70::unitsim {

// A private test pair (pid.codes test range): the stand-in bus reports
// "USB\\VID_1209&PID_0001" and the driver is registered for it.
constexpr uint16_t kUnitVendorId = 0x1209;
constexpr uint16_t kUnitProductId = 0x0001;
constexpr uint8_t kUnitConfigurationValue = 1;

const USB_DEVICE_DESCRIPTOR& UnitDeviceDescriptor();
// The configuration descriptor with its interface and endpoint descriptors.
std::span<const uint8_t> UnitConfigurationBlock();

// What the standard-request handler needs to know about the unit's state.
struct StandardRequestState {
    uint8_t address = 0;
    uint8_t configuration = 0; // 0 = unconfigured
    bool haltIn = false;       // endpoint 0x81
    bool haltOut = false;      // endpoint 0x02
    bool haltTxd = false;      // endpoint 0x84
};

enum class StandardResult {
    NotMine, // not a standard request: the unit's own handler decides
    Done,
    Stall,
    ClearedHalt, // CLEAR_FEATURE(ENDPOINT_HALT) done; the unit resets that endpoint's stream
};

// Answers the standard requests (descriptors, address, configuration,
// status, halt features). `productName` is string descriptor 1.
StandardResult HandleStandardRequest(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                                     uint16_t* transferred, StandardRequestState& state,
                                     std::string_view productName, uint8_t* clearedEndpoint);

} // namespace qv70::unitsim
