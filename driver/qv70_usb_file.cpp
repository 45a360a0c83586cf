// The unit's file channel: file reads as one bulk IN transfer completed by
// the transfer engine, file writes that keep every bulk packet full until the
// file is finished, and the finish that sends the last short packet.
//
// Environment: kernel mode. Reads and writes start at PASSIVE_LEVEL; a read
// completes at DISPATCH_LEVEL from the transfer's completion or from its
// cancellation, whichever comes second.
#include "qv70_usb.h"

#include "byte_order.h"

namespace {

enum : LONG {
    READ_TRANSFER_DONE = 1, // the transfer has finished and left its results
    READ_CANCEL_DONE = 2,   // the cancel routine owns the request and has asked for the abort
};

// A file read: it tells the device when it goes, and turns its cancellation into an IN-pipe abort.
class CFileReadRequest : public CRequest {
public:
    explicit CFileReadRequest(CDeviceObject* device) : CRequest(device, nullptr) {}
    ~CFileReadRequest() override { static_cast<CQv70UsbDevice*>(m_pDevice)->ReadRequestGone(this); }
    NTSTATUS OnCancelling() override { return static_cast<CQv70UsbDevice*>(m_pDevice)->CancelRead(this); }
};

ULONG Min(ULONG a, ULONG b) {
    return a < b ? a : b;
}

} // namespace

// ---- helpers -----------------------------------------------------------------------------

NTSTATUS CQv70UsbDevice::VendorIn(UCHAR request, USHORT value, USHORT index, PVOID buffer, ULONG length,
                                  ULONG* received) {
    return VendorRequest(true, request, value, index, buffer, length, received);
}

NTSTATUS CQv70UsbDevice::VendorOut(UCHAR request, USHORT value, USHORT index, PVOID buffer, ULONG length) {
    return VendorRequest(false, request, value, index, buffer, length, nullptr);
}

NTSTATUS CQv70UsbDevice::SendName(const void* name, ULONG length) {
    if (length > QV70_MAX_NAME_LENGTH)
        return STATUS_INVALID_PARAMETER;
    return VendorOut(QV70_RQ_SET_NAME, 0, 0, const_cast<void*>(name), length);
}

NTSTATUS CQv70UsbDevice::ReadStatusWord(USHORT* word) {
    UCHAR reply[2] = {0xFF, 0xFF};
    ULONG received = 0;
    NTSTATUS status = VendorIn(QV70_RQ_GET_STATUS, 0, 0, reply, sizeof reply, &received);
    if (!NT_SUCCESS(status))
        return status;
    if (received != sizeof reply)
        return STATUS_UNSUCCESSFUL;
    *word = qv70::GetLe16(reply);
    return STATUS_SUCCESS;
}

NTSTATUS CQv70UsbDevice::BulkInBuffer(PVOID buffer, ULONG length, ULONG* bytes) {
    return m_pInPipe ? m_pInPipe->TransferBufferSync(false, buffer, length, bytes) : STATUS_INVALID_HANDLE;
}

NTSTATUS CQv70UsbDevice::BulkOutBuffer(PVOID buffer, ULONG length) {
    if (!m_pOutPipe)
        return STATUS_INVALID_HANDLE;
    ULONG sent = 0;
    NTSTATUS status = m_pOutPipe->TransferBufferSync(true, buffer, length, &sent);
    // A transfer that reports fewer bytes than it carried is a failure, never a short success.
    if (NT_SUCCESS(status) && sent != length)
        status = STATUS_UNSUCCESSFUL;
    return status;
}

// ---- reading ----------------------------------------------------------------------------

NTSTATUS CQv70UsbDevice::OnReadDirect(ULONG phase, CRequest* request, PMDL mdl, ULONG length) {
    if (phase != PHASE_DISPATCH)
        return STATUS_NOT_IMPLEMENTED;
    if (m_wFileMode != QV70_FILE_READ || !m_pInPipe)
        return request->CompleteRequest(STATUS_ACCESS_DENIED);
    auto* read = DRV_NEW CFileReadRequest(this);
    if (!read)
        return request->CompleteRequest(STATUS_INSUFFICIENT_RESOURCES);
    request->MoveTo(read);
    delete request;

    if (!m_pInPipe->BeginTransfer(false, mdl, length, ReadDone, this))
        return read->CompleteRequest(STATUS_DEVICE_BUSY);
    m_lReadHandshake = 0;
    InterlockedExchangePointer(ActiveReadSlot(), read);
    read->Pending(true);
    if (!ActiveRead()) {
        // Cancelled before it could wait: Pending completed it, and no byte may move into its buffer.
        m_pInPipe->AbandonTransfer();
        return STATUS_PENDING;
    }
    m_pInPipe->RunTransfer();
    return STATUS_PENDING;
}

// A read completed by the device's own paths (cancelled before it could wait) leaves the slot here.
// Only this read is taken out: once its IRP is complete its owner may already have put the next
// read in the slot, and a test-then-clear would drop that one and leave its caller waiting for ever.
void CQv70UsbDevice::ReadRequestGone(CRequest* request) {
    InterlockedCompareExchangePointer(ActiveReadSlot(), nullptr, request);
}

// The slot is emptied before the IRP completes, for the same reason.
void CQv70UsbDevice::CompleteRead() {
    auto* read = static_cast<CRequest*>(InterlockedExchangePointer(ActiveReadSlot(), nullptr));
    if (read)
        read->CompleteRequest(m_ReadStatus, NT_SUCCESS(m_ReadStatus) ? m_uReadBytes : 0);
}

// The transfer has finished (any IRQL up to DISPATCH_LEVEL).
void CQv70UsbDevice::ReadDone(NTSTATUS status, NTSTATUS, ULONG bytes, PVOID context) {
    auto* self = static_cast<CQv70UsbDevice*>(context);
    CRequest* read = self->ActiveRead();
    if (!read)
        return; // abandoned before it started
    self->m_ReadStatus = status;
    self->m_uReadBytes = bytes;
    if (self->ClaimCancellable(read)) {
        self->CompleteRead();
        return;
    }
    if (InterlockedOr(&self->m_lReadHandshake, READ_TRANSFER_DONE) & READ_CANCEL_DONE)
        self->CompleteRead();
}

// The read's cancel routine: a silent unit would keep it forever, so the IN pipe is aborted (from the
// worker thread, at PASSIVE_LEVEL) and the transfer ends as cancelled.
NTSTATUS CQv70UsbDevice::CancelRead(CRequest*) {
    if (m_pInPipe)
        m_pInPipe->AbortLater();
    if (InterlockedOr(&m_lReadHandshake, READ_CANCEL_DONE) & READ_TRANSFER_DONE)
        CompleteRead();
    return STATUS_PENDING;
}

// ---- writing ----------------------------------------------------------------------------

// Moves T bytes into the file, P bytes a packet: whole packets go straight from the caller's pages,
// the rest waits in m_abPacket for the next write or the finish. *done counts the bytes taken.
NTSTATUS CQv70UsbDevice::WriteFileData(PMDL mdl, ULONG length, ULONG* done) {
    const ULONG packet = m_pOutPipe->MaximumPacketSize(); // 1 to 64: checked at open
    auto* source = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    if (!source)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG offset = 0;
    while (offset < length) {
        if (m_wPacketFill > 0) {
            ULONG n = Min(packet - m_wPacketFill, length - offset);
            RtlCopyMemory(m_abPacket + m_wPacketFill, source + offset, n);
            m_wPacketFill = static_cast<USHORT>(m_wPacketFill + n);
            if (m_wPacketFill == packet) {
                NTSTATUS status = BulkOutBuffer(m_abPacket, packet);
                if (!NT_SUCCESS(status))
                    return status;
                m_wPacketFill = 0;
            }
            offset += n;
            *done = offset;
            continue;
        }
        ULONG rest = length - offset;
        ULONG whole = rest - rest % packet;
        if (whole == 0) {
            RtlCopyMemory(m_abPacket, source + offset, rest);
            m_wPacketFill = static_cast<USHORT>(rest);
            offset += rest;
            *done = offset;
            continue;
        }
        NTSTATUS status;
        ULONG sent = 0;
        if (offset == 0 && whole == length) {
            status = m_pOutPipe->TransferSync(true, mdl, whole, &sent);
        } else {
            // A partial MDL is cut at the caller's address; the system view may lie elsewhere.
            PUCHAR start = static_cast<PUCHAR>(MmGetMdlVirtualAddress(mdl)) + offset;
            PMDL partial = IoAllocateMdl(start, whole, FALSE, FALSE, nullptr);
            if (!partial)
                return STATUS_INSUFFICIENT_RESOURCES;
            IoBuildPartialMdl(mdl, partial, start, whole);
            status = m_pOutPipe->TransferSync(true, partial, whole, &sent);
            IoFreeMdl(partial);
        }
        // A transfer that reports fewer bytes than it carried is a failure, never a short success.
        if (NT_SUCCESS(status) && sent != whole)
            status = STATUS_UNSUCCESSFUL;
        if (!NT_SUCCESS(status))
            return status;
        offset += whole;
        *done = offset;
    }
    return STATUS_SUCCESS;
}

// After a failed write the unit says why: 0x80 means the card is full.
NTSTATUS CQv70UsbDevice::WhyWriteFailed(NTSTATUS status) {
    USHORT word = 0;
    if (NT_SUCCESS(ReadStatusWord(&word)) && word != 0)
        return word == 0x0080 ? STATUS_DISK_FULL : STATUS_UNSUCCESSFUL;
    return status;
}

NTSTATUS CQv70UsbDevice::OnWriteDirect(ULONG phase, CRequest* request, PMDL mdl, ULONG length) {
    if (phase != PHASE_DISPATCH)
        return STATUS_NOT_IMPLEMENTED;
    if (m_wFileMode != QV70_FILE_WRITE || !m_pOutPipe)
        return request->CompleteRequest(STATUS_ACCESS_DENIED);
    ULONG done = 0;
    NTSTATUS status = m_wFileState == QV70_FILE_OPEN ? WriteFileData(mdl, length, &done) : STATUS_END_OF_FILE;
    if (!NT_SUCCESS(status))
        status = WhyWriteFailed(status);
    return request->CompleteRequest(status, done);
}

NTSTATUS CQv70UsbDevice::FinishWrite() {
    if (m_wFileMode != QV70_FILE_WRITE || !m_pOutPipe)
        return STATUS_ACCESS_DENIED;
    if (m_wFileState != QV70_FILE_OPEN)
        return STATUS_END_OF_FILE;
    // The file's data always ends with a packet shorter than the packet size, zero bytes if need be.
    NTSTATUS status = BulkOutBuffer(m_abPacket, m_wPacketFill);
    if (!NT_SUCCESS(status))
        return status;
    m_wPacketFill = 0;
    m_wFileState = QV70_FILE_FINISHED;
    USHORT word = 0;
    status = ReadStatusWord(&word);
    if (!NT_SUCCESS(status))
        return status;
    if (word == 0)
        return STATUS_SUCCESS;
    return word == 0x0080 ? STATUS_MEDIA_WRITE_PROTECTED : STATUS_UNSUCCESSFUL;
}
