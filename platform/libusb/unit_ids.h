// The USB ids that mark a unit: the ones the unit driver is registered for
// unless this machine says otherwise.
//
// QV70_USB_ID=vvvv:pppp (hexadecimal) in the environment wins; then a line
// "usb-id=vvvv:pppp" in /etc/qv70/qv70.conf; then the defaults.
#pragma once

#include "nt/usb_unit_backend.h"

#include <cstdint>
#include <string>

namespace qv70::usbhost {

using UnitIds = UsbDeviceIds;

// A private test pair (pid.codes test range), as the simulated units report.
constexpr UnitIds kDefaultUnitIds{0x1209, 0x0001};

// Parses "vvvv:pppp"; false for anything else.
bool ParseUnitIds(const std::string& text, UnitIds* ids);

UnitIds ConfiguredUnitIds();

} // namespace qv70::usbhost
