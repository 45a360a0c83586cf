// The stand-in bus driver: the physical device objects of plugged bus children.
#pragma once

#include "bus_child.h"

#include <atomic>
#include <memory>

struct BusPdoContext {
    std::shared_ptr<BusChild> child;
    std::atomic<bool> unplugNotified; // set by PnP, read by every request
};

// A started-up physical device object for child (null without memory).
PDEVICE_OBJECT NtCreateBusPdo(std::shared_ptr<BusChild> child, const std::u16string& instanceId,
                              ULONG sequence);
// Deletes a physical device object once the PnP manager is done with it.
void NtDeleteBusPdo(PDEVICE_OBJECT pdo);
