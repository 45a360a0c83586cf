// IRPs that a manager of the stand-in kernel sends and waits for: the top
// completion only signals, so the sender reads the result and frees the IRP.
#pragma once

#include "irp_tracking.h"

struct WaitedIrp {
    KEVENT done;
    PIRP irp;
    NTSTATUS dispatchStatus; // what the first driver's dispatch routine returned
    bool abandoned;          // the driver neither completed nor pended it: never freed
    UCHAR major;             // for the verifier's reports
};

// Allocates an IRP for device's stack, with IoStatus.Status preset to initialStatus.
PIRP NtAllocateWaitedIrp(WaitedIrp* waited, PDEVICE_OBJECT device, NTSTATUS initialStatus);
// Calls the driver; returns STATUS_PENDING while the IRP is outstanding, else its final status.
NTSTATUS NtCallWaited(WaitedIrp* waited, PDEVICE_OBJECT device);
// Waits for completion (if pending) and returns the final status; the IRP is still allocated.
NTSTATUS NtWaitWaited(WaitedIrp* waited);
// Frees the IRP unless it was abandoned.
void NtFreeWaited(WaitedIrp* waited);
