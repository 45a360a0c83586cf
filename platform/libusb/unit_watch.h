// Devices with the unit's ids that arrive or leave after start-up.
//
// libusb's hotplug callbacks where the machine has them; elsewhere (no udev,
// no netlink), or when QV70_USB_WATCH=look asks for it, a look at the device
// list every second. Either way the events
// reach the handlers on the watch's own thread at PASSIVE_LEVEL, never on a
// port's bus thread: libusb runs hotplug callbacks inside whatever thread
// handles its events, and a port's synchronous transfers do that too, so a
// callback only queues what it heard.
//
// The watch lives as long as the process, like libusb's context.
#pragma once

#include "unit_ids.h"

#include <libusb.h>

#include <functional>

namespace qv70::usbhost {

struct UnitWatchHandlers {
    std::function<void(libusb_device*)> arrived; // the device is only borrowed
    std::function<void(libusb_device*)> left;
};

// Whether the device's descriptor carries `ids`.
bool DeviceHasIds(libusb_device* device, UnitIds ids);

// Starts watching for devices with `ids`, once per process, right after the
// start-up has plugged what it found. With hotplug, the devices present
// already are reported as arrivals too (a handler skips those it holds): one
// that came between the start-up's look and the watch is not missed. The
// periodic look starts from the devices present. Returns whether libusb's
// hotplug is what watches.
bool StartUnitWatch(libusb_context* context, UnitIds ids, UnitWatchHandlers handlers);

} // namespace qv70::usbhost
