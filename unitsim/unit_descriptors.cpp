/*
 * Holds the unit's fixed USB identity as constant descriptors and answers the standard control
 * requests against a small StandardRequestState record. HandleStandardRequest returns NotMine for
 * anything that is not a standard request, so the unit's own handler can take it. Otherwise it
 * copies descriptors cut to wLength, records the address and the configuration, and keeps one halt
 * flag per endpoint. Clearing a halt returns ClearedHalt together with the endpoint, so the caller
 * can reset that endpoint's stream; every request it refuses becomes Stall.
 */
#include "unit_descriptors.h"

#include "unit_protocol.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qv70::unitsim {

namespace {

// Product string index 1, serial index 0 and a single configuration; the bulk packet size is given
// separately in the endpoint descriptors.
constexpr USB_DEVICE_DESCRIPTOR kDevice{
    sizeof(USB_DEVICE_DESCRIPTOR),
    USB_DEVICE_DESCRIPTOR_TYPE,
    0x0110, // USB 1.1: a full-speed device with 64-byte bulk packets
    0x00,
    0x00,
    0x00, // class per interface
    64,   // bMaxPacketSize0
    kUnitVendorId,
    kUnitProductId,
    0x0100, // bcdDevice
    0,
    1,
    0, // product string only; units carry no serial number
    1,
};

// Configuration 1: one vendor-specific interface with three endpoints.
struct ConfigurationBlock {
    USB_CONFIGURATION_DESCRIPTOR config;
    USB_INTERFACE_DESCRIPTOR interface;
    USB_ENDPOINT_DESCRIPTOR endpoints[3];
};
// 39 is 9 + 9 + 3 × 7, so the struct has no padding. It is sent byte for byte and its sizeof is
// also the descriptor's wTotalLength, so any padding would corrupt both.
static_assert(sizeof(ConfigurationBlock) == 39);

// Interface 0 is vendor class 0xFF with three endpoints: bulk in, bulk out, and an interrupt
// endpoint polled every 10 frames.
constexpr ConfigurationBlock kConfiguration{
    {sizeof(USB_CONFIGURATION_DESCRIPTOR), USB_CONFIGURATION_DESCRIPTOR_TYPE, sizeof(ConfigurationBlock), 1,
     kUnitConfigurationValue, 0, 0xC0 /* self-powered */, 50 /* 100 mA */},
    {sizeof(USB_INTERFACE_DESCRIPTOR), USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 3, 0xFF, 0x00, 0x00, 0},
    {
        {sizeof(USB_ENDPOINT_DESCRIPTOR), USB_ENDPOINT_DESCRIPTOR_TYPE, kEpBulkIn, USB_ENDPOINT_TYPE_BULK,
         kMaxPacket, 0},
        {sizeof(USB_ENDPOINT_DESCRIPTOR), USB_ENDPOINT_DESCRIPTOR_TYPE, kEpBulkOut, USB_ENDPOINT_TYPE_BULK,
         kMaxPacket, 0},
        {sizeof(USB_ENDPOINT_DESCRIPTOR), USB_ENDPOINT_DESCRIPTOR_TYPE, kEpTxd, USB_ENDPOINT_TYPE_INTERRUPT,
         kMaxPacket, 10},
    },
};

// Copies at most wLength bytes. For example, a wLength of 8 against the 18-byte device descriptor
// copies 8 bytes and returns 8.
uint16_t Reply(const void* src, size_t size, uint8_t* data, uint16_t wLength) {
    const auto n = uint16_t(std::min<size_t>(size, wLength));
    std::memcpy(data, src, n);
    return n;
}

// String descriptor: 0 = languages (US English), 1 = product.
bool StringDescriptor(uint8_t index, std::string_view product, uint8_t* out, size_t* size) {
    if (index == 0) {
        // Language id 0x0409 stored little-endian.
        const uint8_t langs[] = {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
        std::memcpy(out, langs, sizeof(langs));
        *size = sizeof(langs);
        return true;
    }
    if (index != 1)
        return false;
    // The cap of 126 keeps bLength = 2 + 2 × 126 = 254 within one byte and within the caller's
    // 256-byte buffer.
    const size_t chars = std::min<size_t>(product.size(), 126);
    out[0] = uint8_t(2 + chars * 2);
    out[1] = USB_STRING_DESCRIPTOR_TYPE;
    for (size_t i = 0; i < chars; ++i) {
        // Each byte becomes one UTF-16LE code unit with a zero high byte.
        out[2 + i * 2] = uint8_t(product[i]);
        out[3 + i * 2] = 0;
    }
    *size = out[0];
    return true;
}

// Maps the endpoint address in wIndex to its halt flag; endpoint 0 and unknown addresses give
// null.
bool* HaltFlag(StandardRequestState& s, uint16_t endpoint) {
    switch (endpoint) {
    case kEpBulkIn:
        return &s.haltIn;
    case kEpBulkOut:
        return &s.haltOut;
    case kEpTxd:
        return &s.haltTxd;
    default:
        return nullptr;
    }
}

} // namespace

const USB_DEVICE_DESCRIPTOR& UnitDeviceDescriptor() {
    return kDevice;
}

std::span<const uint8_t> UnitConfigurationBlock() {
    return {reinterpret_cast<const uint8_t*>(&kConfiguration), sizeof(kConfiguration)};
}

StandardResult HandleStandardRequest(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                                     uint16_t* transferred, StandardRequestState& state,
                                     std::string_view productName, uint8_t* clearedEndpoint) {
    if ((setup.bmRequestType & USB_TYPE_MASK) != USB_TYPE_STANDARD)
        return StandardResult::NotMine;
    const bool in = setup.bmRequestType & USB_DIR_IN;
    const uint8_t recipient = setup.bmRequestType & USB_RECIPIENT_MASK;
    *transferred = 0;
    switch (setup.bRequest) {
    case USB_REQUEST_GET_DESCRIPTOR: {
        if (!in)
            return StandardResult::Stall;
        const uint8_t type = setup.wValue >> 8, index = setup.wValue & 0xFF;
        if (type == USB_DEVICE_DESCRIPTOR_TYPE && index == 0) {
            *transferred = Reply(&kDevice, sizeof(kDevice), data, setup.wLength);
        } else if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && index == 0) {
            *transferred = Reply(&kConfiguration, sizeof(kConfiguration), data, setup.wLength);
        } else if (type == USB_STRING_DESCRIPTOR_TYPE) {
            uint8_t buf[256];
            size_t size = 0;
            if (!StringDescriptor(index, productName, buf, &size))
                return StandardResult::Stall;
            *transferred = Reply(buf, size, data, setup.wLength);
        } else {
            return StandardResult::Stall;
        }
        return StandardResult::Done;
    }
    case USB_REQUEST_SET_ADDRESS:
        // A USB address has 7 bits, so anything above 127 is refused.
        if (in || setup.wValue > 127)
            return StandardResult::Stall;
        state.address = uint8_t(setup.wValue);
        return StandardResult::Done;
    case USB_REQUEST_SET_CONFIGURATION:
        // Only 0 (unconfigure) or the unit's single configuration is accepted; either one clears
        // every halt flag.
        if (in || (setup.wValue != 0 && setup.wValue != kUnitConfigurationValue))
            return StandardResult::Stall;
        state.configuration = uint8_t(setup.wValue);
        state.haltIn = state.haltOut = state.haltTxd = false;
        return StandardResult::Done;
    case USB_REQUEST_GET_CONFIGURATION:
        if (!in)
            return StandardResult::Stall;
        *transferred = Reply(&state.configuration, 1, data, setup.wLength);
        return StandardResult::Done;
    case USB_REQUEST_GET_INTERFACE: {
        // Only interface 0 exists, and only once a configuration is set; its alternate setting is
        // always 0.
        if (!in || state.configuration == 0 || setup.wIndex != 0)
            return StandardResult::Stall;
        const uint8_t alt = 0;
        *transferred = Reply(&alt, 1, data, setup.wLength);
        return StandardResult::Done;
    }
    case USB_REQUEST_SET_INTERFACE:
        return (!in && setup.wIndex == 0 && setup.wValue == 0 && state.configuration != 0)
                   ? StandardResult::Done
                   : StandardResult::Stall;
    case USB_REQUEST_GET_STATUS: {
        if (!in)
            return StandardResult::Stall;
        uint8_t word[2] = {0, 0};
        // A device recipient reports self-powered. An interface recipient gets the zero word.
        if (recipient == USB_RECIPIENT_DEVICE) {
            word[0] = 0x01; // self-powered
        } else if (recipient == USB_RECIPIENT_ENDPOINT) {
            bool* halt = HaltFlag(state, setup.wIndex);
            // Endpoint 0 has no halt flag and reads as not halted; any other unknown endpoint
            // stalls.
            if (!halt && setup.wIndex != 0)
                return StandardResult::Stall;
            word[0] = halt && *halt ? 1 : 0;
        }
        *transferred = Reply(word, 2, data, setup.wLength);
        return StandardResult::Done;
    }
    case USB_REQUEST_CLEAR_FEATURE:
    case USB_REQUEST_SET_FEATURE: {
        // The only feature handled is ENDPOINT_HALT addressed to an endpoint.
        if (in || recipient != USB_RECIPIENT_ENDPOINT || setup.wValue != USB_FEATURE_ENDPOINT_STALL)
            return StandardResult::Stall;
        bool* halt = HaltFlag(state, setup.wIndex);
        if (!halt)
            return setup.wIndex == 0 ? StandardResult::Done : StandardResult::Stall;
        *halt = setup.bRequest == USB_REQUEST_SET_FEATURE;
        // Setting a halt finishes here. Clearing one, even one that was not set, reports the
        // endpoint so its stream is reset.
        if (*halt)
            return StandardResult::Done;
        *clearedEndpoint = uint8_t(setup.wIndex);
        return StandardResult::ClearedHalt;
    }
    default:
        return StandardResult::Stall;
    }
}

} // namespace qv70::unitsim
