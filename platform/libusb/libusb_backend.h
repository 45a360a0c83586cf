// Real units as a backend of the stand-in USB bus, reached through libusb.
//
// Chosen when no simulated setup is named. Its start finds the devices that
// carry the unit's ids, checks that their descriptors are the unit's, opens
// them and plugs each into a port. Then it keeps watching (unit_watch.h): a
// unit plugged in later gets a port of its own, one that leaves pulls its
// port, as a cable does. No device, or no USB at all on this machine: no
// units and no message.
//
// All calls run at PASSIVE_LEVEL.
#pragma once

#include "nt/usb_unit_backend.h"

namespace qv70::usbhost {

extern const UsbUnitBackend kLibusbUnitBackend;

} // namespace qv70::usbhost
