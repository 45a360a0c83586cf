// Device queues and the start-I/O packet calls built on them.
#include "device_object.h"
#include "verifier.h"

namespace {

// Reports through the verifier but does not stop: the caller carries on at the wrong IRQL.
void RequireDispatchLevel(const char* what) {
    if (KeGetCurrentIrql() != DISPATCH_LEVEL)
        NtVerifierReport(VerifierRule::SpinLockWrongIrql, "%s at IRQL %u (needs DISPATCH_LEVEL)", what,
                         KeGetCurrentIrql());
}

} // namespace

// Leaves the queue empty and idle. The first insert marks it busy instead of queuing.
void KeInitializeDeviceQueue(PKDEVICE_QUEUE deviceQueue) {
    deviceQueue->Type = 0x14;
    deviceQueue->Size = sizeof(KDEVICE_QUEUE);
    InitializeListHead(&deviceQueue->DeviceListHead);
    KeInitializeSpinLock(&deviceQueue->Lock);
    deviceQueue->Busy = FALSE;
}

// FALSE means the queue was idle: the entry is not queued, the queue turns busy, and the caller
// processes the entry itself, as IoStartPacket does. TRUE means the entry waits at the tail.
BOOLEAN KeInsertDeviceQueue(PKDEVICE_QUEUE deviceQueue, PKDEVICE_QUEUE_ENTRY entry) {
    RequireDispatchLevel("KeInsertDeviceQueue");
    KeAcquireSpinLockAtDpcLevel(&deviceQueue->Lock);
    BOOLEAN inserted = deviceQueue->Busy;
    if (inserted)
        InsertTailList(&deviceQueue->DeviceListHead, &entry->DeviceListEntry);
    else
        deviceQueue->Busy = TRUE;
    // Lets KeRemoveEntryDeviceQueue tell whether the entry is actually on the list.
    entry->Inserted = inserted;
    KeReleaseSpinLockFromDpcLevel(&deviceQueue->Lock);
    return inserted;
}

// On an empty list the queue turns idle and null is returned, so the next insert starts processing
// directly.
PKDEVICE_QUEUE_ENTRY KeRemoveDeviceQueue(PKDEVICE_QUEUE deviceQueue) {
    RequireDispatchLevel("KeRemoveDeviceQueue");
    KeAcquireSpinLockAtDpcLevel(&deviceQueue->Lock);
    PKDEVICE_QUEUE_ENTRY entry = nullptr;
    if (IsListEmpty(&deviceQueue->DeviceListHead)) {
        deviceQueue->Busy = FALSE;
    } else {
        entry = CONTAINING_RECORD(RemoveHeadList(&deviceQueue->DeviceListHead), KDEVICE_QUEUE_ENTRY,
                                  DeviceListEntry);
        entry->Inserted = FALSE;
    }
    KeReleaseSpinLockFromDpcLevel(&deviceQueue->Lock);
    return entry;
}

// Acquires the lock with its own IRQL raise, so it can be called below DISPATCH_LEVEL. Returns
// FALSE for an entry not waiting on the list, including the one being processed.
BOOLEAN KeRemoveEntryDeviceQueue(PKDEVICE_QUEUE deviceQueue, PKDEVICE_QUEUE_ENTRY entry) {
    KIRQL old;
    KeAcquireSpinLock(&deviceQueue->Lock, &old);
    BOOLEAN removed = entry->Inserted;
    if (removed) {
        RemoveEntryList(&entry->DeviceListEntry);
        entry->Inserted = FALSE;
    }
    KeReleaseSpinLock(&deviceQueue->Lock, old);
    return removed;
}

// Raises to DISPATCH_LEVEL for the whole call, which KeInsertDeviceQueue requires. With a cancel
// routine, the cancel spin lock is held from setting CancelRoutine until the packet has been
// started or left queued.
void IoStartPacket(PDEVICE_OBJECT deviceObject, PIRP irp, PULONG key, PDRIVER_CANCEL cancelFunction) {
    KIRQL oldIrql;
    KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    KIRQL cancelIrql = DISPATCH_LEVEL;
    if (cancelFunction) {
        IoAcquireCancelSpinLock(&cancelIrql);
        irp->CancelRoutine = cancelFunction;
    }
    // A null key stores 0. Entries are queued at the tail, so the key does not change their order.
    irp->Tail.Overlay.DeviceQueueEntry.SortKey = key ? *key : 0;
    if (!KeInsertDeviceQueue(&deviceObject->DeviceQueue, &irp->Tail.Overlay.DeviceQueueEntry)) {
        // An idle queue means this IRP runs now. CurrentIrp is set before DriverStartIo sees it,
        // and the cancel lock is released before the call.
        deviceObject->CurrentIrp = irp;
        if (cancelFunction)
            IoReleaseCancelSpinLock(cancelIrql);
        deviceObject->DriverObject->DriverStartIo(deviceObject, irp);
    } else if (cancelFunction && irp->Cancel) {
        // Cancelled while it was being queued: the cancel routine releases the lock.
        irp->CancelIrql = cancelIrql;
        irp->CancelRoutine = nullptr;
        cancelFunction(deviceObject, irp);
    } else if (cancelFunction) {
        IoReleaseCancelSpinLock(cancelIrql);
    }
    KeLowerIrql(oldIrql);
}

// Called when the driver is done with CurrentIrp. It clears CurrentIrp, then starts the next
// queued IRP, or leaves the queue idle when nothing waits.
void IoStartNextPacket(PDEVICE_OBJECT deviceObject, BOOLEAN cancelable) {
    RequireDispatchLevel("IoStartNextPacket");
    KIRQL cancelIrql = DISPATCH_LEVEL;
    if (cancelable)
        IoAcquireCancelSpinLock(&cancelIrql);
    deviceObject->CurrentIrp = nullptr;
    PKDEVICE_QUEUE_ENTRY entry = KeRemoveDeviceQueue(&deviceObject->DeviceQueue);
    if (!entry) {
        if (cancelable)
            IoReleaseCancelSpinLock(cancelIrql);
        return;
    }
    // The queue entry is embedded in the IRP's tail overlay, so the IRP is recovered from the
    // entry's address.
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.DeviceQueueEntry);
    deviceObject->CurrentIrp = irp;
    if (cancelable)
        IoReleaseCancelSpinLock(cancelIrql);
    deviceObject->DriverObject->DriverStartIo(deviceObject, irp);
}
