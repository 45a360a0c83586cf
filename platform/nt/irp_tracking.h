// The kernel's own record of every IRP it handed out: who made it, whether a
// completion is running, and what happens when completion reaches the top.
// Kept outside the IRP so that a second completion of a freed IRP is caught
// before its memory is touched.
#pragma once

#include "irp.h"

// Runs when completion has passed the last stack location; it owns the IRP from then on.
using IrpTopCompletion = void (*)(PIRP irp, PVOID context);

enum class IrpOrigin {
    Driver, // IoAllocateIrp: must come back through a completion routine
    Kernel, // the I/O, PnP or power manager: the top completion takes over
};

PIRP NtAllocateTrackedIrp(CCHAR stackSize, IrpOrigin origin, IrpTopCompletion top, PVOID topContext);
// Frees an IRP of any origin; false (and a verifier fault) for an IRP not allocated.
bool NtFreeTrackedIrp(PIRP irp);
// An IRP a driver neither completed nor pended: kept out of the outstanding
// count and freed at shutdown, when no driver can touch it any more.
void NtAbandonTrackedIrp(PIRP irp);
void NtFreeAbandonedIrps();
// True once completion has reached the top of the IRP (used by synchronous senders).
bool NtIrpCompleted(PIRP irp);
// How many bytes of a buffered request's system buffer go back to the caller: none after an error
// (a warning such as STATUS_BUFFER_OVERFLOW copies), never more than the output buffer holds; an
// Information larger than that is a verifier finding, not hidden.
ULONG_PTR NtBufferedCopyBackLength(PIRP irp, ULONG_PTR outputLength);
