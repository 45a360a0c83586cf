// CUSBPipeInfo: claiming a pipe, and its transfer engine. A transfer of any
// length is split by the pipe's maximum transfer size into chunks that are
// all passed down at once; the bus queues them on the pipe in order.
//
// Environment: kernel mode. Transfers start at PASSIVE_LEVEL; chunk
// completions run at DISPATCH_LEVEL and take the pipe's spin lock only.
// Aborts run at PASSIVE_LEVEL, from the caller or from the worker thread.
//
// The outstanding count starts at 1 (the submitter's reference) and the
// submitter drops it only after the last chunk has been passed down, so the
// transfer finishes exactly once, in the submitter or in the last completion.
#include "GenUsb.h"

struct CUSBPipeInfo::CHUNK : CDrvObject {
    CUSBPipeInfo* pPipe;
    CRequest* pRequest;
    PMDL pMdl; // partial MDL over the transfer's MDL; null for a zero-length chunk
    ULONG uId;
    ULONG uLength;
    URB Urb;
};

struct CUSBPipeInfo::DELAYED_ABORT : CDrvObject {
    CUSBPipeInfo* pPipe; // referenced until the work has run
    ULONG uGeneration;   // the transfer it was meant for
};

namespace {

LONG g_lChunkCompletions = 0; // chunk completions running now, on any pipe of this driver

struct BUFFER_TRANSFER : CDrvObject {
    PMDL pMdl;
    PUSB_TRANSFER_CALLBACK pCallback;
    PVOID pContext;
};

void BufferTransferDone(NTSTATUS status, NTSTATUS secondStatus, ULONG bytes, PVOID context) {
    auto* transfer = static_cast<BUFFER_TRANSFER*>(context);
    PUSB_TRANSFER_CALLBACK callback = transfer->pCallback;
    PVOID callerContext = transfer->pContext;
    if (transfer->pMdl)
        IoFreeMdl(transfer->pMdl);
    delete transfer;
    callback(status, secondStatus, bytes, callerContext);
}

void SyncTransferDone(NTSTATUS status, NTSTATUS secondStatus, ULONG bytes, PVOID context) {
    auto* result = static_cast<USB_TRANSFER_RESULT*>(context);
    result->Status = status;
    result->SecondStatus = secondStatus;
    result->Bytes = bytes;
    KeSetEvent(&result->Done, IO_NO_INCREMENT, FALSE);
}

void RequestTransferDone(NTSTATUS status, NTSTATUS, ULONG bytes, PVOID context) {
    auto* request = static_cast<CRequest*>(context);
    DrvTrace("Complete %x", reinterpret_cast<ULONG_PTR>(request->Irp()));
    request->CompleteRequest(status, bytes);
}

// Waits for a started transfer; STATUS_DEVICE_BUSY when none could start.
NTSTATUS WaitForTransfer(NTSTATUS started, USB_TRANSFER_RESULT* result, ULONG* bytes) {
    if (started == STATUS_PENDING) {
        KeWaitForSingleObject(&result->Done, Executive, KernelMode, FALSE, nullptr);
        started = result->Status;
    }
    if (bytes)
        *bytes = started == result->Status ? result->Bytes : 0;
    return started;
}

} // namespace

CUSBPipeInfo::CUSBPipeInfo(CGenUsbDevice* owner, const USBD_PIPE_INFORMATION& info)
    : m_Info(info), m_pOwner(owner) {}

void CUSBPipeInfo::ReleaseRef() {
    if (InterlockedDecrement(&m_lRefs) == 0)
        delete this;
}

bool CUSBPipeInfo::Claim() {
    return InterlockedCompareExchange(&m_lClaimCount, 1, 0) == 0;
}

bool CUSBPipeInfo::Unclaim() {
    return InterlockedCompareExchange(&m_lClaimCount, 0, 1) == 1;
}

bool CUSBPipeInfo::IsBusy() {
    CLockGuard guard(m_Lock);
    return m_bBusy;
}

// ---- pipe requests -----------------------------------------------------------------

NTSTATUS CUSBPipeInfo::PipeRequest(USHORT function) {
    URB urb;
    RtlZeroMemory(&urb, sizeof(_URB_PIPE_REQUEST));
    urb.UrbHeader.Function = function;
    urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    urb.UrbPipeRequest.PipeHandle = m_Info.PipeHandle;
    return m_pOwner->SubmitUrb(&urb);
}

NTSTATUS CUSBPipeInfo::Reset() {
    NTSTATUS status = PipeRequest(URB_FUNCTION_RESET_PIPE);
    DrvTrace("PIPE RESET Endp:%x / Status = %x\n", static_cast<ULONG_PTR>(m_Info.EndpointAddress),
             static_cast<ULONG_PTR>(static_cast<ULONG>(status)));
    return status;
}

NTSTATUS CUSBPipeInfo::Abort() {
    if (!IsClaimed())
        return STATUS_SUCCESS;
    NTSTATUS status = PipeRequest(URB_FUNCTION_ABORT_PIPE);
    DrvTrace("ABORT PIPE Endp:%x / Status = %x\n", static_cast<ULONG_PTR>(m_Info.EndpointAddress),
             static_cast<ULONG_PTR>(static_cast<ULONG>(status)));
    return status;
}

void CUSBPipeInfo::AbortLater() {
    ULONG generation;
    {
        CLockGuard guard(m_Lock);
        if (!m_bBusy || !ScheduleAbortLocked())
            return;
        generation = m_uGeneration;
    }
    QueueAbort(generation);
}

// Called with the transfer lock held. While chunks are still being passed down the abort waits
// for the submitter, or it would miss the chunks that come after it.
bool CUSBPipeInfo::ScheduleAbortLocked() {
    if (m_bAbortScheduled)
        return false;
    m_bAbortScheduled = true;
    return !m_bSubmitting;
}

void CUSBPipeInfo::QueueAbort(ULONG generation) {
    auto* work = DRV_NEW DELAYED_ABORT;
    if (!work)
        return;
    work->pPipe = this;
    work->uGeneration = generation;
    AddRef();
    CDelayedExecution* worker = DrvWorker();
    if (!worker || !worker->Queue(RunDelayedAbort, work)) {
        delete work;
        ReleaseRef();
    }
}

void CUSBPipeInfo::RunDelayedAbort(PVOID context) {
    auto* work = static_cast<DELAYED_ABORT*>(context);
    CUSBPipeInfo* pipe = work->pPipe;
    bool stillRunning;
    {
        CLockGuard guard(pipe->m_Lock);
        stillRunning = pipe->m_bBusy && pipe->m_uGeneration == work->uGeneration;
    }
    if (stillRunning && !pipe->m_bClosed)
        pipe->Abort();
    delete work;
    pipe->ReleaseRef();
}

// ---- starting a transfer -------------------------------------------------------------

bool CUSBPipeInfo::BeginTransfer(bool toDevice, PMDL mdl, ULONG length, PUSB_TRANSFER_CALLBACK callback,
                                 PVOID context) {
    CLockGuard guard(m_Lock);
    if (m_bBusy)
        return false;
    m_bBusy = true;
    ++m_uGeneration;
    m_bToDevice = toDevice;
    m_pMdl = length ? mdl : nullptr;
    m_uLength = mdl ? length : 0;
    m_uSubmitted = 0;
    m_uTransferred = 0;
    m_uNextChunk = 0;
    m_lOutstanding = 1;
    m_Failure = STATUS_SUCCESS;
    m_SecondStatus = STATUS_SUCCESS;
    m_uShortChunk = 0xFFFFFFFF;
    m_bAbortScheduled = false;
    m_bSubmitting = true;
    m_pCallback = callback;
    m_pContext = context;
    AddRef(); // the transfer keeps its pipe until it has finished
    return true;
}

// Chunks must hold whole packets: an OUT chunk that ended with a short packet would end the
// device's data stream in the middle of a transfer.
ULONG CUSBPipeInfo::ChunkSize() const {
    ULONG size = m_Info.MaximumTransferSize ? m_Info.MaximumTransferSize : USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    ULONG packet = m_Info.MaximumPacketSize;
    if (packet && size >= packet)
        size -= size % packet;
    return size;
}

void CUSBPipeInfo::RunTransfer() {
    if (m_bToDevice == IsIn()) {
        RecordFailure(STATUS_INVALID_PARAMETER);
    } else {
        const ULONG chunkSize = ChunkSize();
        ULONG offset = 0;
        do {
            ULONG left = m_uLength - offset;
            ULONG length = left < chunkSize ? left : chunkSize;
            if (!NT_SUCCESS(SubmitChunk(offset, length)))
                break;
            offset += length;
        } while (offset < m_uLength);
    }
    EndSubmission();
    DropOutstanding();
}

void CUSBPipeInfo::AbandonTransfer() {
    RecordFailure(STATUS_CANCELLED);
    EndSubmission();
    DropOutstanding();
}

NTSTATUS CUSBPipeInfo::BulkOrInterrupt(bool toDevice, PMDL mdl, ULONG length, PUSB_TRANSFER_CALLBACK callback,
                                       PVOID context) {
    if (!BeginTransfer(toDevice, mdl, length, callback, context))
        return STATUS_DEVICE_BUSY;
    RunTransfer();
    return STATUS_PENDING;
}

NTSTATUS CUSBPipeInfo::TransferRequest(bool toDevice, PMDL mdl, ULONG length, CRequest* request) {
    if (!BeginTransfer(toDevice, mdl, length, RequestTransferDone, request))
        return STATUS_DEVICE_BUSY;
    DrvTrace("Start %x", reinterpret_cast<ULONG_PTR>(request->Irp()));
    request->Pending(false);
    RunTransfer();
    return STATUS_PENDING;
}

NTSTATUS CUSBPipeInfo::TransferBuffer(bool toDevice, PVOID buffer, ULONG length,
                                      PUSB_TRANSFER_CALLBACK callback, PVOID context) {
    auto* transfer = DRV_NEW BUFFER_TRANSFER;
    if (!transfer) {
        callback(STATUS_INSUFFICIENT_RESOURCES, STATUS_SUCCESS, 0, context);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    transfer->pMdl = nullptr;
    transfer->pCallback = callback;
    transfer->pContext = context;
    if (buffer && length) {
        transfer->pMdl = IoAllocateMdl(buffer, length, FALSE, FALSE, nullptr);
        if (!transfer->pMdl) {
            delete transfer;
            callback(STATUS_INSUFFICIENT_RESOURCES, STATUS_SUCCESS, 0, context);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        MmBuildMdlForNonPagedPool(transfer->pMdl);
    }
    NTSTATUS status =
        BulkOrInterrupt(toDevice, transfer->pMdl, transfer->pMdl ? length : 0, BufferTransferDone, transfer);
    if (status == STATUS_DEVICE_BUSY) {
        if (transfer->pMdl)
            IoFreeMdl(transfer->pMdl);
        delete transfer;
    }
    return status;
}

NTSTATUS CUSBPipeInfo::TransferSync(bool toDevice, PMDL mdl, ULONG length, ULONG* bytes) {
    USB_TRANSFER_RESULT result{};
    KeInitializeEvent(&result.Done, NotificationEvent, FALSE);
    return WaitForTransfer(BulkOrInterrupt(toDevice, mdl, length, SyncTransferDone, &result), &result, bytes);
}

NTSTATUS CUSBPipeInfo::TransferBufferSync(bool toDevice, PVOID buffer, ULONG length, ULONG* bytes) {
    USB_TRANSFER_RESULT result{};
    KeInitializeEvent(&result.Done, NotificationEvent, FALSE);
    NTSTATUS started = TransferBuffer(toDevice, buffer, length, SyncTransferDone, &result);
    if (started == STATUS_INSUFFICIENT_RESOURCES)
        started = STATUS_PENDING; // the callback has run already and recorded it
    return WaitForTransfer(started, &result, bytes);
}

// ---- chunks ------------------------------------------------------------------------------

NTSTATUS CUSBPipeInfo::SubmitChunk(ULONG offset, ULONG length) {
    PDEVICE_OBJECT lower = m_pOwner->m_pLowerDevice;
    auto* chunk = DRV_NEW CHUNK;
    CRequest* request = chunk ? CRequest::CreateWithNewIrp(m_pOwner, lower->StackSize + 1) : nullptr;
    PMDL partial = nullptr;
    if (request && length) {
        PUCHAR start = static_cast<PUCHAR>(MmGetMdlVirtualAddress(m_pMdl)) + offset;
        partial = IoAllocateMdl(start, length, FALSE, FALSE, nullptr);
        if (partial)
            IoBuildPartialMdl(m_pMdl, partial, start, length);
    }
    NTSTATUS status = request && (partial || !length) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS(status)) {
        chunk->pPipe = this;
        chunk->pRequest = request;
        chunk->pMdl = partial;
        chunk->uId = m_uNextChunk++;
        chunk->uLength = length;
        ULONG flags =
            USBD_SHORT_TRANSFER_OK | (m_bToDevice ? USBD_TRANSFER_DIRECTION_OUT : USBD_TRANSFER_DIRECTION_IN);
        UsbBuildInterruptOrBulkTransferRequest(&chunk->Urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                               m_Info.PipeHandle, nullptr, partial, length, flags, nullptr);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(request->Irp());
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = &chunk->Urb;
        IoSetCompletionRoutine(request->Irp(), ChunkDone, chunk, TRUE, TRUE, TRUE);
    }
    if (!NT_SUCCESS(status)) {
        if (partial)
            IoFreeMdl(partial);
        delete request;
        delete chunk;
        RecordFailure(status);
        return status;
    }
    InterlockedIncrement(&m_lOutstanding);
    m_uSubmitted = offset + length;
    ULONG id = chunk->uId; // the chunk may be gone once it is passed down
    status = IoCallDriver(lower, request->Irp());
    if (!NT_SUCCESS(status)) {
        DrvTrace("CUSBPipeInfo::BulkOrInterrupt() : Failed USBD calling %d.\n", static_cast<int>(id));
        return status; // its completion has recorded the failure
    }
    return STATUS_SUCCESS;
}

// The bus calls this on its own thread, or on the submitter's before IoCallDriver has returned. The
// transfer's owner may be woken from here and go on to unload the driver while this thread is still
// on its way out: the count of completions running lets removal wait for them (see
// WaitForChunkCompletions).
NTSTATUS CUSBPipeInfo::ChunkDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    InterlockedIncrement(&g_lChunkCompletions);
    auto* chunk = static_cast<CHUNK*>(context);
    CUSBPipeInfo* pipe = chunk->pPipe;
    CRequest* request = chunk->pRequest;
    NTSTATUS status = irp->IoStatus.Status;
    USBD_STATUS usbd = chunk->Urb.UrbHeader.Status;
    ULONG bytes =
        usbd == USBD_STATUS_SUCCESS ? chunk->Urb.UrbBulkOrInterruptTransfer.TransferBufferLength : 0;
    if (bytes > chunk->uLength)
        bytes = chunk->uLength; // never count more than was asked for
    ULONG id = chunk->uId, length = chunk->uLength;
    delete request; // the IRP is the driver's own: freed, not completed
    if (chunk->pMdl)
        IoFreeMdl(chunk->pMdl);
    delete chunk;
    pipe->ChunkFinished(id, length, status, usbd, bytes);
    InterlockedDecrement(&g_lChunkCompletions);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void CUSBPipeInfo::WaitForChunkCompletions() {
    LARGE_INTEGER pause;
    pause.QuadPart = -10000; // 1 ms
    while (InterlockedCompareExchange(&g_lChunkCompletions, 0, 0) > 0)
        KeDelayExecutionThread(KernelMode, FALSE, &pause);
    // The last one has counted itself out and has a return left to make.
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
}

void CUSBPipeInfo::ChunkFinished(ULONG id, ULONG length, NTSTATUS status, USBD_STATUS usbd, ULONG bytes) {
    bool queueAbort = false;
    ULONG generation;
    {
        CLockGuard guard(m_Lock);
        generation = m_uGeneration;
        // Chunks after a short one are aborted on purpose: their cancellation is no failure.
        const bool afterShort = id > m_uShortChunk;
        if (afterShort && bytes > 0)
            m_Failure = STATUS_DEVICE_DATA_ERROR; // data after the end of the stream would be out of place
        if (!afterShort && !NT_SUCCESS(status))
            m_Failure = status;
        if (!afterShort && !USBD_SUCCESS(usbd)) {
            DrvTrace("   USBD return error(%x)\n", static_cast<ULONG_PTR>(static_cast<ULONG>(usbd)));
            if (m_SecondStatus == STATUS_SUCCESS)
                m_SecondStatus = usbd;
            queueAbort = ScheduleAbortLocked();
        }
        if (!afterShort)
            m_uTransferred += bytes;
        // An IN chunk that ended short ends the stream: the chunks after it would wait for data
        // that never comes.
        const bool endedShort = IsIn() && NT_SUCCESS(status) && bytes < length;
        if (endedShort && !afterShort && id < m_uShortChunk) {
            m_uShortChunk = id;
            if (static_cast<ULONGLONG>(id) * ChunkSize() + length < m_uLength)
                queueAbort = ScheduleAbortLocked() || queueAbort;
        }
    }
    if (queueAbort)
        QueueAbort(generation);
    DropOutstanding();
}

void CUSBPipeInfo::RecordFailure(NTSTATUS status) {
    CLockGuard guard(m_Lock);
    if (NT_SUCCESS(m_Failure))
        m_Failure = status;
}

// The submitter is done: an abort asked for meanwhile can go now.
void CUSBPipeInfo::EndSubmission() {
    bool queueAbort;
    ULONG generation;
    {
        CLockGuard guard(m_Lock);
        m_bSubmitting = false;
        queueAbort = m_bAbortScheduled;
        generation = m_uGeneration;
    }
    if (queueAbort)
        QueueAbort(generation);
}

void CUSBPipeInfo::DropOutstanding() {
    if (InterlockedDecrement(&m_lOutstanding) == 0)
        Finish();
}

// Results are taken and the pipe is free again before the callback runs: the callback may complete a
// request whose owner starts the next transfer at once.
void CUSBPipeInfo::Finish() {
    PUSB_TRANSFER_CALLBACK callback;
    PVOID context;
    NTSTATUS status, secondStatus;
    ULONG bytes;
    {
        CLockGuard guard(m_Lock);
        callback = m_pCallback;
        context = m_pContext;
        status = m_Failure;
        secondStatus = m_SecondStatus;
        bytes = m_uTransferred;
        m_pCallback = nullptr;
        m_pContext = nullptr;
        m_pMdl = nullptr;
        m_bBusy = false;
    }
    if (callback)
        callback(status, secondStatus, bytes, context);
    ReleaseRef();
}
