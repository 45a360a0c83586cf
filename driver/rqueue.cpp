// CDeviceQueue, the start-I/O queue of a device, and the framework's start
// I/O and cancel routines. The queue's list is searched at DISPATCH_LEVEL
// (start I/O) and under the cancel spin lock (queue cancel), so it is
// guarded by a spin lock, taken after the cancel spin lock.
#include "DrvClass.h"

// Entries are taken off one at a time under m_Lock, and each is completed only after the lock is
// dropped. CompleteRequest takes the cancel spin lock, which must be taken before m_Lock, never
// after it.
CDeviceQueue::~CDeviceQueue() {
    for (;;) {
        CRequest* request;
        {
            CLockGuard guard(m_Lock);
            if (!m_Requests.Head())
                break;
            request = m_Requests.Head()->value;
            m_Requests.Remove(m_Requests.Head());
        }
        DrvTrace("Warning!! CRequest(IRP = %x) is left in the queue",
                 reinterpret_cast<ULONG_PTR>(request->Irp()));
        // The IRP is taken out of the system queue so IoStartNextPacket cannot start it after it
        // is completed. Clearing m_pQueue stops CompleteRequest from treating it as the current
        // IRP and starting the next one.
        KeRemoveEntryDeviceQueue(SystemQueue(), &request->Irp()->Tail.Overlay.DeviceQueueEntry);
        request->m_pQueue = nullptr;
        request->CompleteRequest(STATUS_UNSUCCESSFUL);
    }
}

// The request is appended before IoStartPacket, because StartIo may run inside that call and must
// find it with Take. If the append fails, the request is completed at once and that status is
// returned.
NTSTATUS CDeviceQueue::Insert(CRequest* request) {
    {
        CLockGuard guard(m_Lock);
        if (!m_Requests.Append(request))
            return request->CompleteRequest(STATUS_INSUFFICIENT_RESOURCES);
    }
    request->m_pQueue = this;
    PIRP irp = request->Irp();
    IoMarkIrpPending(irp);
    // Once IoStartPacket has been called, the request may already be completed and deleted, so it
    // is not touched again.
    IoStartPacket(m_pOwner->m_pDeviceObject, irp, nullptr, DrvCancelQueued);
    return STATUS_PENDING;
}

void CDeviceQueue::StartNext() {
    IoStartNextPacket(m_pOwner->m_pDeviceObject, TRUE);
}

PKDEVICE_QUEUE CDeviceQueue::SystemQueue() {
    return &m_pOwner->m_pDeviceObject->DeviceQueue;
}

PIRP CDeviceQueue::CurrentIrp() {
    return m_pOwner->m_pDeviceObject->CurrentIrp;
}

// The queue is searched linearly for the request holding this IRP, which is then removed. The
// result is nullptr if the IRP is not in this queue.
CRequest* CDeviceQueue::Take(PIRP irp) {
    CLockGuard guard(m_Lock);
    for (auto* node = m_Requests.Head(); node; node = node->pNext) {
        if (node->value->Irp() == irp) {
            CRequest* request = node->value;
            m_Requests.Remove(node);
            return request;
        }
    }
    return nullptr;
}

ULONG CDeviceQueue::Count() {
    CLockGuard guard(m_Lock);
    return m_Requests.Count();
}

// The list is searched from its head for the first request whose IRP is still in the system queue.
// It is removed from both the system queue and the list.
CRequest* CDeviceQueue::TakeWaiting() {
    CLockGuard guard(m_Lock);
    for (auto* node = m_Requests.Head(); node; node = node->pNext) {
        // Only a packet still in the system queue is waiting; the others are being started.
        if (KeRemoveEntryDeviceQueue(SystemQueue(), &node->value->Irp()->Tail.Overlay.DeviceQueueEntry)) {
            CRequest* request = node->value;
            m_Requests.Remove(node);
            return request;
        }
    }
    return nullptr;
}

// Each pass takes one waiting request and cancels it. The loop ends when none is left waiting.
void CDeviceQueue::Flush() {
    for (;;) {
        // Under the cancel spin lock: neither a cancel nor IoStartNextPacket moves a packet meanwhile.
        KIRQL cancelIrql;
        IoAcquireCancelSpinLock(&cancelIrql);
        // Removed from the list before it is completed, so no later lookup finds a dangling request.
        CRequest* request = TakeWaiting();
        if (!request) {
            IoReleaseCancelSpinLock(cancelIrql);
            return;
        }
        PIRP irp = request->Irp();
        // The IRP is marked as a cancel would leave it, with no cancel routine, Cancel set, and
        // the IRQL recorded.
        IoSetCancelRoutine(irp, nullptr);
        irp->Cancel = TRUE;
        irp->CancelIrql = cancelIrql;
        IoReleaseCancelSpinLock(cancelIrql);
        request->m_pQueue = nullptr;
        // With m_pQueue cleared and m_bCancelLockHeld set, CompleteRequest neither takes the
        // cancel spin lock nor starts the next packet.
        request->m_bCancelLockHeld = true;
        if (request->OnCancelling() == STATUS_NOT_IMPLEMENTED)
            request->CompleteRequest(STATUS_CANCELLED);
    }
}

// ---- the system's entry points --------------------------------------------------------

void DrvStartIo(PDEVICE_OBJECT device, PIRP irp) {
    // If no framework device owns the IRP, it is still completed, and the next packet is started
    // so the system queue does not stall.
    CDeviceObject* owner = device->DeviceExtension ? CDeviceObject::FromDeviceObject(device) : nullptr;
    if (!owner) {
        DrvTrace("Illegal StartIo call (IRP %x)", reinterpret_cast<ULONG_PTR>(irp));
        irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        IoStartNextPacket(device, TRUE);
        return;
    }
    owner->StartIo(irp);
}

// The system calls this holding the cancel spin lock, and every path releases it with
// irp->CancelIrql.
void DrvCancelQueued(PDEVICE_OBJECT device, PIRP irp) {
    CDeviceObject* owner =
        device && device->DeviceExtension ? CDeviceObject::FromDeviceObject(device) : nullptr;
    if (!owner) {
        DrvTrace("Illegal CancelStartIo call (IRP %x)", reinterpret_cast<ULONG_PTR>(irp));
        IoSetCancelRoutine(irp, nullptr);
        IoReleaseCancelSpinLock(irp->CancelIrql);
        irp->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return;
    }
    owner->CancelQueued(irp);
}

void DrvCancelRequest(PDEVICE_OBJECT device, PIRP irp) {
    CDeviceObject* owner =
        device && device->DeviceExtension ? CDeviceObject::FromDeviceObject(device) : nullptr;
    if (!owner) {
        // No framework device: nothing of ours holds this IRP; its completer completes it.
        DrvTrace("Illegal CancelRequest call (IRP %x)", reinterpret_cast<ULONG_PTR>(irp));
        IoReleaseCancelSpinLock(irp->CancelIrql);
        return;
    }
    owner->CancelPending(irp);
}

void CDeviceObject::StartIo(PIRP irp) {
    CRequest* request = m_pDefaultQueue ? m_pDefaultQueue->Take(irp) : nullptr;
    CDeviceQueue* queue = m_pDefaultQueue;
    // The default queue is searched first, then each other queue. queue ends up as the queue where
    // the request was found.
    for (auto* node = m_Queues.Head(); !request && node; node = node->pNext) {
        request = node->value->Take(irp);
        queue = node->value;
    }
    if (!request) {
        DrvTrace("Unexpected StartIo : IRP(%x)", reinterpret_cast<ULONG_PTR>(irp));
        KIRQL cancelIrql;
        IoAcquireCancelSpinLock(&cancelIrql);
        IoSetCancelRoutine(irp, nullptr);
        IoReleaseCancelSpinLock(cancelIrql);
        // An IRP that no queue holds is completed as cancelled if its Cancel flag is set, and as
        // unsuccessful otherwise.
        irp->IoStatus.Status = irp->Cancel ? STATUS_CANCELLED : STATUS_UNSUCCESSFUL;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        IoStartNextPacket(m_pDeviceObject, TRUE); // keep the queue moving
        return;
    }
    // m_pQueue is set again so that CompleteRequest or SendDown sees this as the current IRP and
    // starts the next packet.
    request->m_pQueue = queue;
    if (Dispatch(PHASE_STARTIO, request) == STATUS_NOT_IMPLEMENTED)
        request->OnStartIo();
}

void CDeviceObject::CancelQueued(PIRP irp) {
    // The current IRP is already in StartIo, so the cancel leaves it to that path.
    if (irp == m_pDeviceObject->CurrentIrp) {
        DrvTrace("IRP(%I) is requested to cancel, but already processing...", irp);
        IoReleaseCancelSpinLock(irp->CancelIrql);
        return;
    }
    CRequest* request = m_pDefaultQueue ? m_pDefaultQueue->Take(irp) : nullptr;
    for (auto* node = m_Queues.Head(); !request && node; node = node->pNext)
        request = node->value->Take(irp);
    if (!request) {
        DrvTrace("Unexpected CancelStartIo : IRP(%x)", reinterpret_cast<ULONG_PTR>(irp));
        IoSetCancelRoutine(irp, nullptr);
        IoReleaseCancelSpinLock(irp->CancelIrql);
        irp->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return;
    }
    // The IRP is removed from the system queue so it is never started after being cancelled.
    KeRemoveEntryDeviceQueue(&m_pDeviceObject->DeviceQueue, &irp->Tail.Overlay.DeviceQueueEntry);
    IoSetCancelRoutine(irp, nullptr);
    IoReleaseCancelSpinLock(irp->CancelIrql);
    request->m_pQueue = nullptr;
    request->m_bCancelLockHeld = true;
    if (Dispatch(PHASE_CANCELLING, request) != STATUS_NOT_IMPLEMENTED)
        return;
    if (request->OnCancelling() != STATUS_NOT_IMPLEMENTED)
        return;
    DrvTrace("Cancelling IRP in default cancel routine.\n");
    request->CompleteRequest(STATUS_CANCELLED);
}

// This runs holding the cancel spin lock. A request missing from the list was removed first by
// CompleteRequest or ClaimCancellable.
void CDeviceObject::CancelPending(PIRP irp) {
    CRequest* request = nullptr;
    {
        CLockGuard guard(m_RequestLock);
        for (auto* node = m_CancellableRequests.Head(); node; node = node->pNext) {
            if (node->value->Irp() == irp) {
                request = node->value;
                m_CancellableRequests.Remove(node);
                break;
            }
        }
    }
    if (request)
        request->m_bCancellable = false;
    IoReleaseCancelSpinLock(irp->CancelIrql);
    if (!request)
        return; // already claimed by the side completing it
    request->m_bCancelLockHeld = true;
    if (Dispatch(PHASE_CANCELLING, request) != STATUS_NOT_IMPLEMENTED)
        return;
    if (request->OnCancelling() != STATUS_NOT_IMPLEMENTED)
        return;
    request->CompleteRequest(STATUS_CANCELLED);
}

// The return value says who owns the request. True means the cancel routine can no longer find it,
// so the caller owns its completion. False means it was not listed, for example because
// CancelPending took it first.
bool CDeviceObject::ClaimCancellable(CRequest* request) {
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    bool claimed;
    {
        CLockGuard guard(m_RequestLock);
        claimed = m_CancellableRequests.RemoveValue(request);
    }
    if (claimed) {
        request->m_bCancellable = false;
        IoSetCancelRoutine(request->Irp(), nullptr);
    }
    IoReleaseCancelSpinLock(cancelIrql);
    return claimed;
}

// Only waiting packets are flushed. Entries still counted here have left the system queue but have
// not yet been taken by StartIo, and they make the result STATUS_UNSUCCESSFUL.
NTSTATUS CDeviceObject::FlushQueues() {
    if (m_pDefaultQueue)
        m_pDefaultQueue->Flush();
    for (auto* node = m_Queues.Head(); node; node = node->pNext)
        node->value->Flush();
    ULONG left = m_pDefaultQueue ? m_pDefaultQueue->Count() : 0;
    for (auto* node = m_Queues.Head(); node; node = node->pNext)
        left += node->value->Count();
    return left ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}
