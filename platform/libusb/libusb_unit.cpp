// A real unit behind the bus's op table. Runs on the bus thread; the unit's
// calls come one at a time, so the handle needs no lock of its own.
#include "libusb_unit.h"

#include "nt/usb_descriptors.h"

#include <utility>

namespace qv70::usbhost {
namespace {

// The bus runs frames only while something moves: a Nak with nothing moved
// is not asked again until other work comes. So a data transfer waits for
// the unit here, in slices, and a unit silent for the whole patience is
// refused (the driver's request fails) rather than left waiting for ever.
constexpr unsigned kControlTimeoutMs = 2000;
constexpr unsigned kDataSliceMs = 250;
constexpr unsigned kDataPatienceSlices = 40; // 10 s
constexpr int kUnitInterface = 0;

LibusbUnit* Self(void* unit) {
    return static_cast<LibusbUnit*>(unit);
}

UsbHandshake OpControl(void* unit, const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                       uint16_t* transferred) {
    return Self(unit)->Control(setup, data, transferred);
}

UsbHandshake OpDataOut(void* unit, uint8_t endpoint, const uint8_t* data, uint32_t length,
                       uint32_t* accepted) {
    return Self(unit)->DataOut(endpoint, data, length, accepted);
}

UsbHandshake OpDataIn(void* unit, uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t* transferred) {
    return Self(unit)->DataIn(endpoint, data, length, transferred);
}

void OpBusReset(void* unit) {
    Self(unit)->BusReset();
}

constexpr UsbUnitOps kLibusbUnitOps{"libusb", OpControl, OpDataOut, OpDataIn, OpBusReset};

int EndpointSlot(uint8_t endpoint) {
    return (endpoint & 0x0F) + ((endpoint & USB_DIR_IN) ? 16 : 0);
}

bool IsStandardDeviceRequest(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t request) {
    return (setup.bmRequestType & 0x7F) == 0 && setup.bRequest == request;
}

bool IsClearEndpointHalt(const USB_DEFAULT_PIPE_SETUP_PACKET& setup) {
    return setup.bmRequestType == 0x02 && setup.bRequest == USB_REQUEST_CLEAR_FEATURE &&
           setup.wValue == USB_FEATURE_ENDPOINT_STALL;
}

} // namespace

LibusbUnit::LibusbUnit(libusb_device_handle* handle, std::string where, std::function<void()> gone)
    : m_handle(handle), m_where(std::move(where)), m_gone(std::move(gone)) {
    // A kernel driver that holds the interface lets go at claim and gets it
    // back at release.
    libusb_set_auto_detach_kernel_driver(m_handle, 1);
    LearnEndpointTypes();
}

LibusbUnit::~LibusbUnit() {
    ReleaseInterface();
    libusb_close(m_handle);
}

UsbUnit LibusbUnit::AsUsbUnit() {
    return UsbUnit{&kLibusbUnitOps, this};
}

libusb_device* LibusbUnit::Device() const {
    return libusb_get_device(m_handle);
}

void LibusbUnit::Leave() {
    if (!m_isGone.exchange(true) && m_gone)
        m_gone();
}

void LibusbUnit::LearnEndpointTypes() {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_config_descriptor(Device(), 0, &config) != 0)
        return;
    for (int i = 0; i < config->bNumInterfaces; ++i)
        for (int a = 0; a < config->interface[i].num_altsetting; ++a) {
            const libusb_interface_descriptor& d = config->interface[i].altsetting[a];
            for (int e = 0; e < d.bNumEndpoints; ++e)
                m_interrupt[EndpointSlot(d.endpoint[e].bEndpointAddress)] =
                    (d.endpoint[e].bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_INTERRUPT;
        }
    libusb_free_config_descriptor(config);
}

// Maps libusb's result to the unit's answer. A device that has gone is
// reported once and then answers Nak until its port is pulled.
UsbHandshake LibusbUnit::Handshake(int result) {
    if (result >= 0)
        return UsbHandshake::Ack;
    switch (result) {
    case LIBUSB_ERROR_TIMEOUT:
        return UsbHandshake::Nak;
    case LIBUSB_ERROR_PIPE:
        return UsbHandshake::Stall;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_IO:
        Leave();
        return UsbHandshake::Nak;
    default:
        // The request cannot reach the unit (overflow, busy interface ...):
        // the driver sees it refused.
        return UsbHandshake::Stall;
    }
}

// A control request the unit leaves unanswered, or one to a device that has
// gone, is refused: a Nak here would not be asked again, and the port may not
// be pulled yet (the device went while it was being plugged).
UsbHandshake LibusbUnit::Control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                                 uint16_t* transferred) {
    *transferred = 0;
    const UsbHandshake answer = m_isGone ? UsbHandshake::Nak : ControlToDevice(setup, data, transferred);
    return answer == UsbHandshake::Nak ? UsbHandshake::Stall : answer;
}

// The host assigns addresses and sets configurations through the kernel, not
// by raw control requests; a halt cleared on the unit must be cleared on the
// host's endpoint too (data toggle).
UsbHandshake LibusbUnit::ControlToDevice(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                                         uint16_t* transferred) {
    if (IsStandardDeviceRequest(setup, USB_REQUEST_SET_ADDRESS))
        return UsbHandshake::Ack;
    if (IsStandardDeviceRequest(setup, USB_REQUEST_SET_CONFIGURATION))
        return SetConfiguration(uint8_t(setup.wValue));
    if (IsClearEndpointHalt(setup))
        return ClearHalt(uint8_t(setup.wIndex));
    const int result = libusb_control_transfer(m_handle, setup.bmRequestType, setup.bRequest, setup.wValue,
                                               setup.wIndex, data, setup.wLength, kControlTimeoutMs);
    if (result >= 0 && (setup.bmRequestType & USB_DIR_IN))
        *transferred = uint16_t(result);
    return Handshake(result);
}

UsbHandshake LibusbUnit::SetConfiguration(uint8_t value) {
    ReleaseInterface();
    int current = -1;
    int result = libusb_get_configuration(m_handle, &current);
    if (result == 0 && current != value)
        result = libusb_set_configuration(m_handle, value ? value : -1);
    if (result == 0 && value) {
        result = libusb_claim_interface(m_handle, kUnitInterface);
        m_claimed = result == 0;
    }
    return Handshake(result);
}

UsbHandshake LibusbUnit::ClearHalt(uint8_t endpoint) {
    return Handshake(libusb_clear_halt(m_handle, endpoint));
}

void LibusbUnit::ReleaseInterface() {
    if (m_claimed)
        libusb_release_interface(m_handle, kUnitInterface);
    m_claimed = false;
}

UsbHandshake LibusbUnit::DataOut(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t* accepted) {
    // libusb takes a non-const buffer for both directions; it only reads an OUT one.
    return Data(endpoint, const_cast<uint8_t*>(data), length, accepted);
}

UsbHandshake LibusbUnit::DataIn(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t* transferred) {
    return Data(endpoint, data, length, transferred);
}

UsbHandshake LibusbUnit::Data(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t* moved) {
    *moved = 0;
    for (unsigned slice = 0; slice < kDataPatienceSlices; ++slice) {
        if (m_isGone)
            return UsbHandshake::Nak;
        int done = 0;
        const int result =
            m_interrupt[EndpointSlot(endpoint)]
                ? libusb_interrupt_transfer(m_handle, endpoint, data, int(length), &done, kDataSliceMs)
                : libusb_bulk_transfer(m_handle, endpoint, data, int(length), &done, kDataSliceMs);
        *moved = uint32_t(done > 0 ? done : 0);
        if (result != LIBUSB_ERROR_TIMEOUT || *moved > 0)
            return Handshake(result); // a timeout with bytes moved: Nak, the rest later
    }
    return UsbHandshake::Stall;
}

void LibusbUnit::BusReset() {
    if (m_isGone)
        return;
    ReleaseInterface();
    Handshake(libusb_reset_device(m_handle));
}

} // namespace qv70::usbhost
