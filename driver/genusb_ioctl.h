// The generic USB layer's own device control codes. Every USB function device
// built on GenUsb answers them before its class's table is searched.
#pragma once

#include "ioctl.h"

#define GENUSB_CTL_CODE(function) CTL_CODE(FILE_DEVICE_UNKNOWN, (function), METHOD_BUFFERED, FILE_ANY_ACCESS)

#define IOCTL_GENUSB_RESET_PORT GENUSB_CTL_CODE(0x101)            // 0x220404
#define IOCTL_GENUSB_RESET_PIPE GENUSB_CTL_CODE(0x102)            // 0x220408
#define IOCTL_GENUSB_VENDOR_IN GENUSB_CTL_CODE(0x103)             // 0x22040C
#define IOCTL_GENUSB_VENDOR_OUT GENUSB_CTL_CODE(0x104)            // 0x220410
#define IOCTL_GENUSB_GET_DEVICE_DESCRIPTOR GENUSB_CTL_CODE(0x105) // 0x220414
#define IOCTL_GENUSB_ABORT_PIPE GENUSB_CTL_CODE(0x106)            // 0x220418

// Input of IOCTL_GENUSB_VENDOR_IN / _OUT: request (byte 0), byte 1 unused,
// value (bytes 2-3), index (bytes 4-5), little-endian; VENDOR_OUT's data follows.
constexpr unsigned GENUSB_VENDOR_HEADER_SIZE = 6;
