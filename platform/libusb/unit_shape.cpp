/*
 * Checks a device with the unit's ids against the shape the unit driver expects and returns a
 * readable reason for the first mismatch, or an empty string. The control packet size is checked
 * first. Then the first alternate setting of the first interface must hold both expected bulk
 * endpoints. Last, every endpoint of that setting must have a packet size the bus carries.
 */
#include "unit_shape.h"

#include <cstdio>

namespace qv70::usbhost {
namespace {

// The largest packet the bus carries, for the control endpoint and for data endpoints alike.
constexpr unsigned kMaxPacket = 64;

struct ExpectedEndpoint {
    uint8_t address;
    uint8_t type;
};

// The endpoints the unit driver selects; the unit may have others.
constexpr ExpectedEndpoint kUnitEndpoints[] = {
    {0x81, LIBUSB_TRANSFER_TYPE_BULK},
    {0x02, LIBUSB_TRANSFER_TYPE_BULK},
};

std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

const libusb_endpoint_descriptor* FindEndpoint(const libusb_interface_descriptor& d, uint8_t address) {
    for (int e = 0; e < d.bNumEndpoints; ++e)
        if (d.endpoint[e].bEndpointAddress == address)
            return &d.endpoint[e];
    return nullptr;
}

std::string PacketSizeProblem(const libusb_interface_descriptor& d) {
    for (int e = 0; e < d.bNumEndpoints; ++e) {
        // The low 11 bits are the packet size; the bits above count extra transactions per
        // microframe and are masked off. 0x0200 gives 512 and is refused, as is 0.
        const unsigned size = d.endpoint[e].wMaxPacketSize & 0x7FF;
        if (size > kMaxPacket || size == 0)
            return "endpoint " + Hex(d.endpoint[e].bEndpointAddress) + ": packets of " +
                   std::to_string(size) + " bytes, not 1 to " + std::to_string(kMaxPacket);
    }
    return {};
}

} // namespace

std::string UnitShapeProblem(const libusb_device_descriptor& device, const libusb_config_descriptor& config) {
    if (device.bMaxPacketSize0 == 0 || device.bMaxPacketSize0 > kMaxPacket)
        return "control packets of " + std::to_string(device.bMaxPacketSize0) + " bytes, not 8 to 64";
    if (config.bNumInterfaces < 1 || config.interface[0].num_altsetting < 1)
        return "no interface";
    const libusb_interface_descriptor& d = config.interface[0].altsetting[0];
    for (const ExpectedEndpoint& expected : kUnitEndpoints) {
        const libusb_endpoint_descriptor* found = FindEndpoint(d, expected.address);
        if (!found)
            return "no endpoint " + Hex(expected.address);
        // The low two bits of bmAttributes are the transfer type.
        if ((found->bmAttributes & 3) != expected.type)
            return "endpoint " + Hex(expected.address) + " is not a bulk endpoint";
    }
    return PacketSizeProblem(d);
}

} // namespace qv70::usbhost
