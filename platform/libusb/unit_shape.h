// What makes a device with the unit's ids usable as a unit: one interface
// with the unit's bulk endpoints, packets no larger than the bus carries.
#pragma once

#include <libusb.h>

#include <string>

namespace qv70::usbhost {

// Empty when the configuration is the unit's, else why not ("endpoint 0x81:
// packets of 512 bytes, more than 64").
std::string UnitShapeProblem(const libusb_device_descriptor& device, const libusb_config_descriptor& config);

} // namespace qv70::usbhost
