// IRP allocation, IoCallDriver, IoCompleteRequest and cancellation, with the
// verifier's checks on each.
#include "device_object.h"
#include "irp_tracking.h"
#include "pool.h"
#include "power_serial.h"
#include "verifier.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

// Bookkeeping for one tracked IRP, kept under g_irpLock and found by the IRP's address; only
// NtFreeTrackedIrp and NtAbandonTrackedIrp remove it, so a lookup miss means the IRP was freed or
// abandoned.
struct IrpRecord {
    IrpOrigin origin;
    IrpTopCompletion top;
    PVOID topContext;
    bool completing;  // IoCompleteRequest running, not yet handed back by STATUS_MORE_PROCESSING_REQUIRED
    bool completed;   // completion reached the top
    ULONG generation; // counts completions begun, to tell a nested one from the running one
};

std::mutex g_irpLock;
// Created on first use and never deleted, so it stays usable while static objects are being
// destroyed.
std::unordered_map<PIRP, IrpRecord>& Irps() {
    static auto* irps = new std::unordered_map<PIRP, IrpRecord>();
    return *irps;
}

// IoCancelIrp holds this while it takes the cancel routine, and drivers take it through
// IoAcquireCancelSpinLock.
KSPIN_LOCK g_cancelSpinLock = 0;

// The locations follow the header, and none is in use yet. With stackSize 3, CurrentLocation
// starts at 4 with the pointer at stack + 3. The first IoCallDriver moves both to location 3 at
// stack + 2.
void InitializeIrp(PIRP irp, CCHAR stackSize) {
    size_t size = sizeof(IRP) + static_cast<size_t>(stackSize) * sizeof(IO_STACK_LOCATION);
    RtlZeroMemory(irp, size);
    irp->Type = IO_TYPE_IRP;
    irp->Size = static_cast<USHORT>(size);
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    InitializeListHead(&irp->ThreadListEntry);
    auto* stack = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
    irp->Tail.Overlay.CurrentStackLocation = stack + stackSize;
}

// Completion passes each stack location: run its routine if its conditions hold.
bool InvokeCompletion(PIO_STACK_LOCATION stack, PIRP irp) {
    // While the IRP is cancelled, a routine marked for cancel runs whatever the status. Otherwise
    // success or failure of IoStatus.Status picks the bit that must be set.
    NTSTATUS status = irp->IoStatus.Status;
    return (NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_SUCCESS)) ||
           (!NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_ERROR)) ||
           (irp->Cancel && (stack->Control & SL_INVOKE_ON_CANCEL));
}

void ClearStackLocation(PIO_STACK_LOCATION stack) {
    stack->MinorFunction = 0;
    stack->Flags = 0;
    stack->Control = 0;
    stack->Parameters.Others = {};
    stack->FileObject = nullptr;
    stack->CompletionRoutine = nullptr;
    stack->Context = nullptr;
}

// Returns the record's state under the lock; reports and refuses a second completion.
bool BeginCompletion(PIRP irp, IrpRecord& copy) {
    std::unique_lock<std::mutex> guard(g_irpLock);
    auto found = Irps().find(irp);
    if (found == Irps().end()) {
        guard.unlock();
        NtVerifierReport(VerifierRule::IrpCompletedTwice,
                         "IRP %p is not outstanding (already completed and freed)", static_cast<void*>(irp));
        return false;
    }
    if (found->second.completing || found->second.completed) {
        guard.unlock();
        NtVerifierReport(VerifierRule::IrpCompletedTwice, "IRP %p is being or has been completed",
                         static_cast<void*>(irp));
        return false;
    }
    // Setting completing makes any other IoCompleteRequest on this IRP fail here. The bumped
    // generation lets TakeBackFromRoutine notice a completion that began while a routine held the
    // IRP.
    found->second.completing = true;
    ++found->second.generation;
    copy = found->second;
    return true;
}

// While a completion routine runs, its driver owns the IRP and may complete it again
// (before returning STATUS_MORE_PROCESSING_REQUIRED).
void LendToRoutine(PIRP irp) {
    // Clearing completing lets the routine's own IoCompleteRequest pass BeginCompletion; a record
    // that is gone is left alone.
    std::lock_guard<std::mutex> guard(g_irpLock);
    auto found = Irps().find(irp);
    if (found != Irps().end())
        found->second.completing = false;
}

// The routine let completion go on: the IRP must not have been completed meanwhile.
bool TakeBackFromRoutine(PIRP irp, ULONG generation) {
    std::unique_lock<std::mutex> guard(g_irpLock);
    auto found = Irps().find(irp);
    // A new generation, a completion still running or one that reached the top each mean the
    // routine completed the IRP itself, so the outer loop must stop rather than walk it twice.
    if (found != Irps().end() && found->second.generation == generation && !found->second.completing &&
        !found->second.completed) {
        found->second.completing = true;
        return true;
    }
    guard.unlock();
    NtVerifierReport(VerifierRule::IrpCompletedTwice,
                     "IRP %p was completed inside a completion routine that then let completion continue",
                     static_cast<void*>(irp));
    return false;
}

// reachedTop is false when completion stopped before the top, so NtIrpCompleted keeps answering
// false for the IRP.
void EndCompletion(PIRP irp, bool reachedTop) {
    std::lock_guard<std::mutex> guard(g_irpLock);
    auto found = Irps().find(irp);
    if (found == Irps().end())
        return;
    found->second.completing = false;
    found->second.completed = reachedTop;
}

void DriverIrpReachedTop(PIRP irp, PVOID) {
    NtVerifierReport(
        VerifierRule::DriverBugCheck,
        "IRP %p from IoAllocateIrp completed past its last stack location; its completion routine "
        "must return STATUS_MORE_PROCESSING_REQUIRED",
        static_cast<void*>(irp));
    NtFreeTrackedIrp(irp);
}

} // namespace

// A stackSize below 1 is raised to 1. On allocation failure nothing is tracked and nullptr is
// returned.
PIRP NtAllocateTrackedIrp(CCHAR stackSize, IrpOrigin origin, IrpTopCompletion top, PVOID topContext) {
    if (stackSize < 1)
        stackSize = 1;
    size_t size = sizeof(IRP) + static_cast<size_t>(stackSize) * sizeof(IO_STACK_LOCATION);
    auto* irp = static_cast<PIRP>(std::malloc(size));
    if (!irp)
        return nullptr;
    InitializeIrp(irp, stackSize);
    std::lock_guard<std::mutex> guard(g_irpLock);
    Irps()[irp] = IrpRecord{origin, top, topContext, false, false, 0};
    return irp;
}

bool NtFreeTrackedIrp(PIRP irp) {
    {
        std::unique_lock<std::mutex> guard(g_irpLock);
        // The record is erased under the lock before the memory is freed, so a second free of the
        // same pointer is reported and never reaches std::free.
        if (Irps().erase(irp) == 0) {
            guard.unlock();
            NtVerifierReport(VerifierRule::IrpCompletedTwice, "IRP %p freed but not outstanding",
                             static_cast<void*>(irp));
            return false;
        }
    }
    std::free(irp);
    return true;
}

namespace {
std::vector<PIRP>& Abandoned() {
    static auto* abandoned = new std::vector<PIRP>();
    return *abandoned;
}
} // namespace

// Afterwards NtIrpCompleted treats the IRP as completed and NtIrpsOutstanding no longer counts it,
// yet its memory stays valid. An untracked pointer is ignored, so nothing is queued twice.
void NtAbandonTrackedIrp(PIRP irp) {
    std::lock_guard<std::mutex> guard(g_irpLock);
    if (Irps().erase(irp))
        Abandoned().push_back(irp);
}

void NtFreeAbandonedIrps() {
    std::vector<PIRP> abandoned;
    {
        std::lock_guard<std::mutex> guard(g_irpLock);
        // Swapping under the lock keeps std::free outside it and leaves an empty list for later
        // abandonments.
        abandoned.swap(Abandoned());
    }
    for (PIRP irp : abandoned)
        std::free(irp);
}

bool NtIrpCompleted(PIRP irp) {
    std::lock_guard<std::mutex> guard(g_irpLock);
    auto found = Irps().find(irp);
    // An untracked IRP counts as completed, since only freeing or abandoning removes its record.
    return found == Irps().end() || found->second.completed;
}

size_t NtIrpsOutstanding() {
    std::lock_guard<std::mutex> guard(g_irpLock);
    return Irps().size();
}

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
    return NtAllocateTrackedIrp(stackSize, IrpOrigin::Driver, DriverIrpReachedTop, nullptr);
}

void IoFreeIrp(PIRP irp) {
    NtFreeTrackedIrp(irp);
}

// Rebuilds the IRP at its own StackCount, zeroing locations, buffers and MdlAddress, then clears
// the tracking flags so it can be sent and completed again; generation keeps counting.
void IoReuseIrp(PIRP irp, NTSTATUS status) {
    CCHAR stackSize = irp->StackCount;
    InitializeIrp(irp, stackSize);
    irp->IoStatus.Status = status;
    std::lock_guard<std::mutex> guard(g_irpLock);
    auto found = Irps().find(irp);
    if (found != Irps().end()) {
        found->second.completing = false;
        found->second.completed = false;
    }
}

// Moves the IRP down one location and returns the dispatch routine's status unchanged. With
// StackCount 2, CurrentLocation goes from 3 to 2 to 1. A third call finds 1 and fails with
// STATUS_INVALID_PARAMETER without calling a driver.
NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        NtVerifierReport(VerifierRule::CallAtWrongIrql, "IoCallDriver at IRQL %u", KeGetCurrentIrql());
    if (irp->CurrentLocation <= 1) {
        NtVerifierReport(VerifierRule::IrpBadStackLocation, "IRP %p sent to device %p",
                         static_cast<void*>(irp), static_cast<void*>(deviceObject));
        irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        return STATUS_INVALID_PARAMETER;
    }
    --irp->CurrentLocation;
    PIO_STACK_LOCATION stack = --irp->Tail.Overlay.CurrentStackLocation;
    stack->DeviceObject = deviceObject;
    NtPowerIrpDelivered(deviceObject, irp);
    PDRIVER_DISPATCH dispatch = deviceObject->DriverObject->MajorFunction[stack->MajorFunction];
    return dispatch(deviceObject, irp);
}

// The priority boost is ignored.
void IoCompleteRequest(PIRP irp, CHAR) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        NtVerifierReport(VerifierRule::IrpCompletedTwice, "IRP %p completed at IRQL %u",
                         static_cast<void*>(irp), KeGetCurrentIrql());
    IrpRecord record;
    if (!BeginCompletion(irp, record))
        return;
    if (irp->IoStatus.Status == STATUS_PENDING)
        NtVerifierReport(VerifierRule::DriverBugCheck, "IRP %p completed with STATUS_PENDING",
                         static_cast<void*>(irp));
    // Taken atomically: a cancel may be reading it on another thread.
    if (PDRIVER_CANCEL left = IoSetCancelRoutine(irp, nullptr))
        NtVerifierReport(VerifierRule::IrpCompletedWithCancelRoutine, "IRP %p, cancel routine %p",
                         static_cast<void*>(irp), reinterpret_cast<void*>(left));
    // A current location above StackCount means no driver received the IRP, so there is nothing to
    // walk. The completing flag is cleared and completed stays false.
    if (irp->CurrentLocation > irp->StackCount) {
        EndCompletion(irp, false);
        NtVerifierReport(VerifierRule::IrpBadStackLocation, "IRP %p completed by its originator",
                         static_cast<void*>(irp));
        return;
    }

    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Each pass advances the IRP before handling stack, so the now-current location belongs to the
    // driver that set stack's routine. Take StackCount 2 completed at location 1. Pass one handles
    // location 1 with location 2's device as owner. Pass two handles location 2 with a null owner,
    // since CurrentLocation is then 3. The loop ends at 4.
    for (++irp->CurrentLocation, ++irp->Tail.Overlay.CurrentStackLocation;
         irp->CurrentLocation <= irp->StackCount + 1;
         ++stack, ++irp->CurrentLocation, ++irp->Tail.Overlay.CurrentStackLocation) {
        NtPowerIrpLeaves(stack->DeviceObject, irp);
        irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        if (stack->CompletionRoutine && InvokeCompletion(stack, irp)) {
            PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
            PVOID context = stack->Context;
            ClearStackLocation(stack);
            PDEVICE_OBJECT owner = irp->CurrentLocation == irp->StackCount + 1
                                       ? nullptr
                                       : IoGetCurrentIrpStackLocation(irp)->DeviceObject;
            LendToRoutine(irp);
            if (routine(owner, irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
                return; // the routine's driver owns the IRP again: it may complete or free it
            if (!TakeBackFromRoutine(irp, record.generation))
                return;
        } else {
            // With no routine to act on it, the pending mark is carried up onto the now-current
            // location; past the top there is none to mark.
            if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount)
                IoMarkIrpPending(irp);
            ClearStackLocation(stack);
        }
    }
    // The record is marked completed before the top completion runs, because that callback may
    // free the IRP; irp is not touched afterwards.
    EndCompletion(irp, true);
    record.top(irp, record.topContext);
}

// Bytes to copy back for buffered I/O: 0 on an error status, otherwise Information clamped to the
// output length. Warnings are not errors, so they still copy. Information 16 with an 8-byte buffer
// is reported and gives 8.
ULONG_PTR NtBufferedCopyBackLength(PIRP irp, ULONG_PTR outputLength) {
    if (NT_ERROR(irp->IoStatus.Status))
        return 0;
    ULONG_PTR information = irp->IoStatus.Information;
    if (information <= outputLength)
        return information;
    NtVerifierReport(VerifierRule::IrpInformationTooLarge, "IRP %p: Information %lu, output buffer %lu bytes",
                     static_cast<void*>(irp), static_cast<unsigned long>(information),
                     static_cast<unsigned long>(outputLength));
    return outputLength;
}

void IoAcquireCancelSpinLock(PKIRQL irql) {
    KeAcquireSpinLock(&g_cancelSpinLock, irql);
}
void IoReleaseCancelSpinLock(KIRQL irql) {
    KeReleaseSpinLock(&g_cancelSpinLock, irql);
}

// Cancel is set even when no routine is installed; then the lock is released and FALSE returned.
// Otherwise the routine runs with the lock still held, and it gets a null device if the IRP was
// never sent.
BOOLEAN IoCancelIrp(PIRP irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    irp->Cancel = TRUE;
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The cancel routine releases the cancel spin lock.
    irp->CancelIrql = irql;
    PDEVICE_OBJECT device =
        irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
    routine(device, irp);
    return TRUE;
}

namespace {

// Completion context for IoBuildDeviceIoControlRequest. buffered records whether SystemBuffer was
// allocated there and so must be copied back and freed.
struct BuiltRequest {
    PKEVENT event;
    PIO_STATUS_BLOCK ioStatus;
    PVOID outputBuffer;
    ULONG outputLength;
    bool buffered;
};

// The order matters: output is copied before the buffer is freed, and the event is saved before
// built is deleted. The IRP is freed before the event is set, so a waiter wakes to a finished,
// untracked request.
void BuiltRequestReachedTop(PIRP irp, PVOID context) {
    auto* built = static_cast<BuiltRequest*>(context);
    if (built->buffered && built->outputBuffer) {
        ULONG_PTR count = NtBufferedCopyBackLength(irp, built->outputLength);
        if (count)
            RtlCopyMemory(built->outputBuffer, irp->AssociatedIrp.SystemBuffer, count);
    }
    if (built->buffered && irp->AssociatedIrp.SystemBuffer)
        std::free(irp->AssociatedIrp.SystemBuffer);
    if (irp->MdlAddress) {
        MmUnlockPages(irp->MdlAddress);
        IoFreeMdl(irp->MdlAddress);
    }
    *built->ioStatus = irp->IoStatus;
    PKEVENT event = built->event;
    delete built;
    NtFreeTrackedIrp(irp);
    if (event)
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

} // namespace

PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event,
                                   PIO_STATUS_BLOCK ioStatusBlock) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        NtVerifierReport(VerifierRule::CallAtWrongIrql, "IoBuildDeviceIoControlRequest at IRQL %u",
                         KeGetCurrentIrql());
    auto* built =
        new (std::nothrow) BuiltRequest{event, ioStatusBlock, outputBuffer, outputBufferLength, false};
    if (!built)
        return nullptr;
    PIRP irp =
        NtAllocateTrackedIrp(deviceObject->StackSize, IrpOrigin::Kernel, BuiltRequestReachedTop, built);
    if (!irp) {
        delete built;
        return nullptr;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
    switch (METHOD_FROM_CTL_CODE(ioControlCode)) {
    case METHOD_BUFFERED: {
        // One zero-filled buffer of the larger length serves both ways: input 8 with output 32
        // gives 32 bytes, the first 8 copied in. With both lengths 0 nothing is allocated and
        // buffered stays false, so completion neither copies nor frees.
        ULONG length = inputBufferLength > outputBufferLength ? inputBufferLength : outputBufferLength;
        if (length) {
            irp->AssociatedIrp.SystemBuffer = std::calloc(1, length);
            if (inputBuffer && inputBufferLength)
                RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, inputBuffer, inputBufferLength);
            built->buffered = true;
        }
        break;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        // Input goes through as is. The output buffer gets an MDL attached to the IRP, locked for
        // writing under METHOD_OUT_DIRECT and for reading under METHOD_IN_DIRECT.
        irp->AssociatedIrp.SystemBuffer = inputBuffer;
        if (outputBuffer && outputBufferLength &&
            IoAllocateMdl(outputBuffer, outputBufferLength, FALSE, FALSE, irp))
            MmProbeAndLockPages(irp->MdlAddress, KernelMode,
                                (ioControlCode & 3) == METHOD_OUT_DIRECT ? IoWriteAccess : IoReadAccess);
        break;
    default:
        next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
        irp->UserBuffer = outputBuffer;
        break;
    }
    // Recorded on the IRP, but completion reports through the BuiltRequest copies of these.
    irp->UserIosb = ioStatusBlock;
    irp->UserEvent = event;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    return irp;
}
