// A device plugged into a stand-in bus; the PnP manager makes its physical
// device object (PDO) and hands the requests sent to that PDO to the child.
#pragma once

#include "device_object.h"

#include <string>

struct BusChild {
    virtual ~BusChild() = default;
    // e.g. "USB\\VID_xxxx&PID_yyyy"; matched without regard to case.
    virtual std::string HardwareId() const = 0;
    // IRP_MJ_INTERNAL_DEVICE_CONTROL sent to the PDO (URBs, port resets). The child owns the IRP
    // from here: it completes it exactly once (possibly later, from its own thread at
    // DISPATCH_LEVEL) and returns STATUS_PENDING or the final status.
    virtual NTSTATUS InternalDeviceControl(PDEVICE_OBJECT pdo, PIRP irp) = 0;
    // Surprise removal / removal of the PDO: fail or complete everything still queued.
    virtual void Unplugged() {}
};
