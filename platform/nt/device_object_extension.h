// The kernel's private part of every device object.
#pragma once

#include "device_object.h"

#include <string>

struct DEVOBJ_EXTENSION {
    PDEVICE_OBJECT DeviceObject;
    PDEVICE_OBJECT AttachedTo; // the device this one is attached on top of
    DEVICE_POWER_STATE PowerState;
    ULONG IdleCounter;
    bool Deleted;              // IoDeleteDevice was called; freed at the last reference
    std::u16string Name;       // \Device\... (generated or given)
    PVOID PnpNode;             // the PnP manager's node for a physical device object
    std::u16string InstanceId; // physical device objects: "USB\VID_xxxx&PID_yyyy\n"
    ULONG PlugSequence;        // physical device objects: order of arrival
};
