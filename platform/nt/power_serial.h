// The power manager's serialisation of power IRPs: a device object has at most one active set or
// query power IRP of each kind (system, device) until its driver calls PoStartNextPowerIrp for it,
// exactly once. The I/O manager reports deliveries and final completions here.
#pragma once

struct DEVICE_OBJECT;
struct IRP;

// A set or query power IRP reaches deviceObject (its current stack location is deviceObject's).
void NtPowerIrpDelivered(DEVICE_OBJECT* deviceObject, IRP* irp);
// Completion moves the IRP up past deviceObject's stack location: the device must have started the
// next power IRP by now (before completing it, or in the routine it set for the driver below).
void NtPowerIrpLeaves(DEVICE_OBJECT* deviceObject, IRP* irp);
