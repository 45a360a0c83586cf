// Standard USB descriptors and setup packets, as they travel on the wire.
//
// Shared by the stand-in host controller (which parses what a unit reports)
// and by the units (which build their tables from these). Byte layouts are
// the USB 2.0 ones; multi-byte fields are little-endian.
#pragma once

#include <cstdint>

#pragma pack(push, 1)

// The 8-byte SETUP packet of a control transfer.
struct USB_DEFAULT_PIPE_SETUP_PACKET {
    uint8_t bmRequestType; // bit 7 direction (1 = device to host), bits 5-6 type, bits 0-4 recipient
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength; // bytes of the data stage
};
static_assert(sizeof(USB_DEFAULT_PIPE_SETUP_PACKET) == 8);

struct USB_DEVICE_DESCRIPTOR {
    uint8_t bLength;         // 18
    uint8_t bDescriptorType; // 1
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
};
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);

struct USB_CONFIGURATION_DESCRIPTOR {
    uint8_t bLength;         // 9
    uint8_t bDescriptorType; // 2
    uint16_t wTotalLength;   // this descriptor with all interface and endpoint descriptors
    uint8_t bNumInterfaces;
    uint8_t bConfigurationValue;
    uint8_t iConfiguration;
    uint8_t bmAttributes;
    uint8_t MaxPower; // in 2 mA units
};
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);

struct USB_INTERFACE_DESCRIPTOR {
    uint8_t bLength;         // 9
    uint8_t bDescriptorType; // 4
    uint8_t bInterfaceNumber;
    uint8_t bAlternateSetting;
    uint8_t bNumEndpoints;
    uint8_t bInterfaceClass;
    uint8_t bInterfaceSubClass;
    uint8_t bInterfaceProtocol;
    uint8_t iInterface;
};
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);

struct USB_ENDPOINT_DESCRIPTOR {
    uint8_t bLength;          // 7
    uint8_t bDescriptorType;  // 5
    uint8_t bEndpointAddress; // bit 7 set = IN
    uint8_t bmAttributes;     // bits 0-1: USB_ENDPOINT_TYPE_*
    uint16_t wMaxPacketSize;
    uint8_t bInterval;
};
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

struct USB_STRING_DESCRIPTOR {
    uint8_t bLength;
    uint8_t bDescriptorType; // 3
    uint16_t bString[1];
};

#pragma pack(pop)

constexpr uint8_t USB_DEVICE_DESCRIPTOR_TYPE = 1;
constexpr uint8_t USB_CONFIGURATION_DESCRIPTOR_TYPE = 2;
constexpr uint8_t USB_STRING_DESCRIPTOR_TYPE = 3;
constexpr uint8_t USB_INTERFACE_DESCRIPTOR_TYPE = 4;
constexpr uint8_t USB_ENDPOINT_DESCRIPTOR_TYPE = 5;

constexpr uint8_t USB_ENDPOINT_TYPE_CONTROL = 0;
constexpr uint8_t USB_ENDPOINT_TYPE_ISOCHRONOUS = 1;
constexpr uint8_t USB_ENDPOINT_TYPE_BULK = 2;
constexpr uint8_t USB_ENDPOINT_TYPE_INTERRUPT = 3;
constexpr uint8_t USB_ENDPOINT_DIRECTION_MASK = 0x80;

// bmRequestType pieces.
constexpr uint8_t USB_DIR_IN = 0x80;
constexpr uint8_t USB_TYPE_MASK = 0x60;
constexpr uint8_t USB_TYPE_STANDARD = 0x00;
constexpr uint8_t USB_TYPE_CLASS = 0x20;
constexpr uint8_t USB_TYPE_VENDOR = 0x40;
constexpr uint8_t USB_RECIPIENT_MASK = 0x1F;
constexpr uint8_t USB_RECIPIENT_DEVICE = 0x00;
constexpr uint8_t USB_RECIPIENT_INTERFACE = 0x01;
constexpr uint8_t USB_RECIPIENT_ENDPOINT = 0x02;

// Standard requests.
constexpr uint8_t USB_REQUEST_GET_STATUS = 0x00;
constexpr uint8_t USB_REQUEST_CLEAR_FEATURE = 0x01;
constexpr uint8_t USB_REQUEST_SET_FEATURE = 0x03;
constexpr uint8_t USB_REQUEST_SET_ADDRESS = 0x05;
constexpr uint8_t USB_REQUEST_GET_DESCRIPTOR = 0x06;
constexpr uint8_t USB_REQUEST_GET_CONFIGURATION = 0x08;
constexpr uint8_t USB_REQUEST_SET_CONFIGURATION = 0x09;
constexpr uint8_t USB_REQUEST_GET_INTERFACE = 0x0A;
constexpr uint8_t USB_REQUEST_SET_INTERFACE = 0x0B;

constexpr uint16_t USB_FEATURE_ENDPOINT_STALL = 0; // ENDPOINT_HALT
