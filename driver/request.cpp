// CRequest: completion, pending with cancel, passing down, completion
// routines. The cancel routine of an IRP is always cleared under the cancel
// spin lock before the IRP is completed, so a cancel racing a completion
// either finds the request (and completes it as cancelled) or finds nothing
// (and leaves the IRP to the side that completes it).
#include "DrvClass.h"

namespace {

struct COMPLETION_RECORD : CDrvObject {
    CRequest* pRequest;
    PREQUEST_COMPLETION pRoutine;
    PVOID pContext;
};

NTSTATUS RequestCompletionRoutine(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* record = static_cast<COMPLETION_RECORD*>(context);
    CRequest* request = record->pRequest;
    if (!request->m_bDriverAllocated && irp->PendingReturned)
        IoMarkIrpPending(irp);
    NTSTATUS status = record->pRoutine(request, request->m_pDevice, record->pContext);
    delete record;
    return status;
}

// The queue starts its next packet at DISPATCH_LEVEL, whatever level the caller runs at.
void StartNextAtDispatchLevel(CDeviceQueue* queue) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    queue->StartNext();
    KeLowerIrql(old);
}

} // namespace

CRequest::CRequest(CDeviceObject* device, PIRP irp)
    : m_pDevice(device), m_pIrp(irp), m_pQueue(nullptr), m_bCancelLockHeld(false), m_bDriverAllocated(false),
      m_bCancellable(false), m_bHoldsRemoveLock(false) {
    if (m_pIrp)
        InterlockedIncrement(&m_pDevice->m_lLiveRequests);
}

CRequest* CRequest::CreateWithNewIrp(CDeviceObject* device, CCHAR stackSize) {
    PIRP irp = IoAllocateIrp(stackSize, FALSE);
    if (!irp)
        return nullptr;
    CRequest* request = DRV_NEW CRequest(device, irp);
    if (!request) {
        IoFreeIrp(irp);
        return nullptr;
    }
    request->m_bDriverAllocated = true;
    return request;
}

CRequest::~CRequest() {
    Release();
}

void CRequest::Release() {
    if (!m_pIrp)
        return;
    if (m_bDriverAllocated)
        IoFreeIrp(m_pIrp);
    m_pIrp = nullptr;
    InterlockedDecrement(&m_pDevice->m_lLiveRequests);
    ReleaseRemoveLock();
}

void CRequest::ReleaseRemoveLock() {
    if (m_bHoldsRemoveLock) {
        m_bHoldsRemoveLock = false;
        m_pDevice->OnRequestReleased(this);
    }
}

void CRequest::ReleaseAndDelete() {
    delete this;
}

void CRequest::MoveTo(CRequest* other) {
    other->m_pIrp = m_pIrp;
    other->m_pQueue = m_pQueue;
    other->m_bDriverAllocated = m_bDriverAllocated;
    other->m_bHoldsRemoveLock = m_bHoldsRemoveLock;
    InterlockedIncrement(&m_pDevice->m_lLiveRequests);
    m_bHoldsRemoveLock = false;
    m_bDriverAllocated = false;
    Release();
}

NTSTATUS CRequest::OnDispatch() {
    return CompleteRequest(STATUS_UNSUCCESSFUL);
}

NTSTATUS CRequest::OnStartIo() {
    DrvTrace("Unexpected execution : CRequest::OnStartIo");
    DrvTrace("  This function MUST be implemented.");
    return CompleteRequest(STATUS_UNSUCCESSFUL);
}

NTSTATUS CRequest::OnCancelling() {
    DrvTrace("Unexpected execution : CRequest::OnCancelling");
    DrvTrace("  This function MUST be implemented.");
    return CompleteRequest(STATUS_CANCELLED);
}

NTSTATUS CRequest::CompleteRequest(NTSTATUS status, ULONG_PTR information, CCHAR boost) {
    if (!m_pIrp) {
        DrvTrace("Unexpected calling CRequest::CompleteRequest().\n");
        return STATUS_UNSUCCESSFUL;
    }
    PIRP irp = m_pIrp;
    KIRQL cancelIrql = PASSIVE_LEVEL;
    bool tookLock = !m_bCancelLockHeld;
    if (tookLock)
        IoAcquireCancelSpinLock(&cancelIrql);
    if (m_bCancellable) {
        CLockGuard guard(m_pDevice->m_RequestLock);
        m_pDevice->m_CancellableRequests.RemoveValue(this);
        m_bCancellable = false;
    }
    // Always: a cancellable IRP's routine must not run once it is completed.
    IoSetCancelRoutine(irp, nullptr);
    bool wasCurrent = m_pQueue && m_pQueue->CurrentIrp() == irp;
    if (tookLock)
        IoReleaseCancelSpinLock(cancelIrql);

    if (!m_bDriverAllocated) {
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = information;
        IoCompleteRequest(irp, boost);
    }
    if (wasCurrent)
        StartNextAtDispatchLevel(m_pQueue);
    delete this;
    return status;
}

NTSTATUS CRequest::Pending(bool cancellable) {
    if (!m_pIrp) {
        DrvTrace("Unexpected calling CRequest::Pending().\n");
        delete this;
        return STATUS_UNSUCCESSFUL;
    }
    PIRP irp = m_pIrp;
    IoMarkIrpPending(irp);
    if (!cancellable)
        return STATUS_PENDING;
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    bool listed;
    {
        CLockGuard guard(m_pDevice->m_RequestLock);
        listed = m_pDevice->m_CancellableRequests.Append(this);
    }
    if (!listed || irp->Cancel) {
        // Cancelled before the routine was set (or no memory to list it): it ends here, as cancelled.
        if (listed) {
            CLockGuard guard(m_pDevice->m_RequestLock);
            m_pDevice->m_CancellableRequests.RemoveValue(this);
        }
        IoReleaseCancelSpinLock(cancelIrql);
        CompleteRequest(STATUS_CANCELLED);
        return STATUS_PENDING;
    }
    m_bCancellable = true;
    IoSetCancelRoutine(irp, DrvCancelRequest);
    IoReleaseCancelSpinLock(cancelIrql);
    return STATUS_PENDING;
}

NTSTATUS CRequest::PassDown(PDEVICE_OBJECT lower) {
    return SendDown(lower, false);
}

NTSTATUS CRequest::CopyDown(PDEVICE_OBJECT lower) {
    return SendDown(lower, true);
}

// Hands the IRP to the lower driver and deletes the request: with its own stack location skipped, or
// copied to the next one without a completion routine (the lower driver then sees the same parameters
// in a location of its own). A request taken from the start-I/O queue lets the next one start.
NTSTATUS CRequest::SendDown(PDEVICE_OBJECT lower, bool copyStackLocation) {
    PIRP irp = m_pIrp;
    CDeviceQueue* queue = m_pQueue && m_pQueue->CurrentIrp() == irp ? m_pQueue : nullptr;
    if (copyStackLocation) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoGetNextIrpStackLocation(irp)->CompletionRoutine = nullptr;
    } else {
        IoSkipCurrentIrpStackLocation(irp);
    }
    delete this;
    NTSTATUS status = IoCallDriver(lower, irp);
    if (queue)
        StartNextAtDispatchLevel(queue);
    return status;
}

NTSTATUS CRequest::PowerPassDown(PDEVICE_OBJECT lower) {
    PIRP irp = m_pIrp;
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    delete this;
    return ::PoCallDriver(lower, irp);
}

NTSTATUS CRequest::SetCompletion(PREQUEST_COMPLETION routine, PVOID context) {
    auto* record = DRV_NEW COMPLETION_RECORD;
    if (!record)
        return STATUS_INSUFFICIENT_RESOURCES;
    record->pRequest = this;
    record->pRoutine = routine;
    record->pContext = context;
    IoSetCompletionRoutine(m_pIrp, RequestCompletionRoutine, record, TRUE, TRUE, TRUE);
    return STATUS_SUCCESS;
}

NTSTATUS CRequest::PoCallDriver(PDEVICE_OBJECT lower, PREQUEST_COMPLETION routine, PVOID context) {
    if (!m_pIrp) {
        DrvTrace("Unexpected calling CRequest::PoCallDriver().\n");
        return STATUS_UNSUCCESSFUL;
    }
    IoCopyCurrentIrpStackLocationToNext(m_pIrp);
    NTSTATUS status = SetCompletion(routine, context);
    if (!NT_SUCCESS(status)) {
        // Not sent down, so it ends here: the power manager waits for its completion and its start-next.
        PoStartNextPowerIrp(m_pIrp);
        return CompleteRequest(status);
    }
    return ::PoCallDriver(lower, m_pIrp);
}
