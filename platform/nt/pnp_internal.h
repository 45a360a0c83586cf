// What the I/O manager tells the PnP manager.
#pragma once

#include "device_object.h"

// The last handle on a physical device object's stack was closed: a removal
// that waited for it goes ahead.
void NtPnpLastHandleClosed(PDEVICE_OBJECT physicalDeviceObject);
// Closes every open handle (kernel shutdown).
void NtIoCloseAllHandles();
