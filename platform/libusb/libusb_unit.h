// One real unit reached through libusb: the bus's op table over an open
// device handle.
//
// Runs on the bus thread of the unit's own port (DISPATCH_LEVEL in the
// stand-in kernel). Transfers are libusb's synchronous ones: the port's
// thread waits for the unit, up to a bound, as the driver waits for its
// request anyway; a unit silent beyond it is refused (Stall) rather than
// left hanging. A transfer cut short with bytes moved is a Nak and the bus
// asks again for the rest. A device that has gone asks its backend to pull
// the port, so that pending requests end as they do for a pulled cable; until
// then its data transfers answer Nak and its control requests are refused.
#pragma once

#include "nt/usb_unit_ops.h"

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace qv70::usbhost {

class LibusbUnit {
public:
    // Takes the open handle.
    LibusbUnit(libusb_device_handle* handle, std::string where, std::function<void()> gone);
    // Called once, from the bus thread or the watch's thread, when the device
    // is found to have gone.
    void SetGone(std::function<void()> gone) { m_gone = std::move(gone); }
    ~LibusbUnit(); // releases the interface and gives the kernel driver back

    LibusbUnit(const LibusbUnit&) = delete;
    LibusbUnit& operator=(const LibusbUnit&) = delete;

    UsbUnit AsUsbUnit();
    const std::string& Where() const { return m_where; }
    libusb_device* Device() const;
    // The device has gone (hotplug removal, or a transfer found it gone):
    // no more transfers, and the first call asks for the port to be pulled.
    void Leave();
    bool IsGone() const { return m_isGone; }

    UsbHandshake Control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data, uint16_t* transferred);
    UsbHandshake DataOut(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t* accepted);
    UsbHandshake DataIn(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t* transferred);
    void BusReset();

private:
    UsbHandshake ControlToDevice(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                                 uint16_t* transferred);
    UsbHandshake SetConfiguration(uint8_t value);
    UsbHandshake ClearHalt(uint8_t endpoint);
    UsbHandshake Data(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t* moved);
    UsbHandshake Handshake(int result);
    void ReleaseInterface();
    void LearnEndpointTypes();

    libusb_device_handle* m_handle;
    std::string m_where;
    std::function<void()> m_gone;
    std::atomic<bool> m_isGone{false};
    bool m_claimed = false;
    bool m_interrupt[32] = {}; // by endpoint number + 16 for IN: interrupt, else bulk
};

} // namespace qv70::usbhost
