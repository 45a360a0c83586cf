// Send-and-wait for the kernel's own IRPs, with the verifier's checks on
// what the driver's dispatch routine returned.
#include "waited_irp.h"

#include "device_object.h"
#include "verifier.h"

namespace {

// The top completion routine only signals; the sender reads the status and frees the IRP. The
// notification event stays signalled, so a wait after completion returns at once.
void SignalDone(PIRP, PVOID context) {
    KeSetEvent(&static_cast<WaitedIrp*>(context)->done, IO_NO_INCREMENT, FALSE);
}

} // namespace

PIRP NtAllocateWaitedIrp(WaitedIrp* waited, PDEVICE_OBJECT device, NTSTATUS initialStatus) {
    KeInitializeEvent(&waited->done, NotificationEvent, FALSE);
    waited->abandoned = false;
    // STATUS_PENDING until NtCallWaited records what the dispatch routine really returned.
    waited->dispatchStatus = STATUS_PENDING;
    waited->irp = NtAllocateTrackedIrp(device->StackSize, IrpOrigin::Kernel, SignalDone, waited);
    // On allocation failure irp stays null, which NtFreeWaited accepts.
    if (waited->irp) {
        waited->irp->IoStatus.Status = initialStatus;
        waited->irp->Tail.Overlay.Thread = KeGetCurrentThread();
    }
    return waited->irp;
}

NTSTATUS NtCallWaited(WaitedIrp* waited, PDEVICE_OBJECT device) {
    PIRP irp = waited->irp;
    // Read before the call, because the driver moves the IRP's stack location and may complete it.
    UCHAR major = IoGetNextIrpStackLocation(irp)->MajorFunction;
    NTSTATUS status = IoCallDriver(device, irp);
    waited->dispatchStatus = status;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        NtVerifierReport(VerifierRule::IrqlLowerToHigher, "dispatch of major 0x%X returned at IRQL %u", major,
                         KeGetCurrentIrql());
    bool completed = NtIrpCompleted(irp);
    // An IRP that was neither completed nor pended is never signalled, so it is marked abandoned
    // and left unfreed, and its dispatch status is returned.
    if (status != STATUS_PENDING && !completed) {
        waited->abandoned = true;
        NtAbandonTrackedIrp(irp);
        NtVerifierReport(VerifierRule::IrpNeverCompleted,
                         "IRP %p (major 0x%X): dispatch returned %s without completing it",
                         static_cast<void*>(irp), major, NtStatusName(status));
        return status;
    }
    waited->major = major;
    // A dispatch that returned STATUS_PENDING but had already completed the IRP yields the final
    // status here.
    return completed ? irp->IoStatus.Status : STATUS_PENDING;
}

NTSTATUS NtWaitWaited(WaitedIrp* waited) {
    // An abandoned IRP's event is never set, so waiting would hang; the dispatch status is
    // returned instead.
    if (waited->abandoned)
        return waited->dispatchStatus;
    KeWaitForSingleObject(&waited->done, Executive, KernelMode, FALSE, nullptr);
    // Checked once the IRP is back, whether it completed before or after its dispatch returned: a
    // driver that returns STATUS_PENDING must have marked the IRP pending either way.
    PIRP irp = waited->irp;
    if (waited->dispatchStatus == STATUS_PENDING && !irp->PendingReturned)
        NtVerifierReport(VerifierRule::IrpPendingNotMarked, "IRP %p (major 0x%X)", static_cast<void*>(irp),
                         waited->major);
    return irp->IoStatus.Status;
}

void NtFreeWaited(WaitedIrp* waited) {
    if (!waited->abandoned && waited->irp)
        NtFreeTrackedIrp(waited->irp);
    // Cleared so that a second call does nothing.
    waited->irp = nullptr;
}
