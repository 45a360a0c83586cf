// The unit's device control codes: one handler per code, with the input and
// output lengths each one needs kept in one table.
//
// All codes are METHOD_BUFFERED: input and output share the system buffer, so
// a handler reads its input before it writes its output over it.
//
// Environment: kernel mode, PASSIVE_LEVEL (the caller's thread).
#include "qv70_usb.h"

#include "byte_order.h"
#include "qv70_ioctl.h"

namespace {

using qv70::GetLe16;
using qv70::GetLe32;
using qv70::PutLe16;
using qv70::PutLe32;

// A minimum of zero means that side's length is never checked, because a ULONG length is never
// below zero.
constexpr ULONG kAny = 0;

// The state of one request as a handler sees it. Buffer is the system buffer, which holds the
// input and receives the output. Information starts at 0 and becomes the byte count the request is
// completed with.
struct UNIT_CALL {
    CQv70UsbDevice* Device;
    PUCHAR Buffer;
    ULONG InputLength;
    ULONG OutputLength;
    ULONG_PTR Information;
};

typedef NTSTATUS (*PUNIT_HANDLER)(UNIT_CALL& call);

// One table row. UnitControl rejects a request whose lengths are below these minimums before
// Handler runs, so a handler may read MinimumInput bytes and write MinimumOutput bytes without
// checking them again.
struct UNIT_CODE {
    ULONG Code;
    ULONG MinimumInput;
    ULONG MinimumOutput;
    PUNIT_HANDLER Handler;
};

// A request that answers exactly `length` bytes, copied to the output only when all of them came.
NTSTATUS FixedRead(UNIT_CALL& call, UCHAR request, ULONG length) {
    // The reply holds at most eight bytes, so a caller must not pass a larger length.
    UCHAR reply[8];
    ULONG received = 0;
    // The reply goes to a local array first, so the system buffer is left alone until the whole
    // reply is known to have come.
    NTSTATUS status = call.Device->VendorIn(request, 0, 0, reply, length, &received);
    if (!NT_SUCCESS(status))
        return status;
    // On a short reply, Information stays 0, so nothing is reported back to the caller.
    if (received != length)
        return STATUS_UNSUCCESSFUL;
    RtlCopyMemory(call.Buffer, reply, length);
    call.Information = length;
    return STATUS_SUCCESS;
}

NTSTATUS Command(UNIT_CALL& call) {
    UCHAR reply[2];
    ULONG received = 0;
    NTSTATUS status =
        call.Device->VendorIn(QV70_RQ_COMMAND, call.Buffer[0], 0, reply, sizeof reply, &received);
    if (!NT_SUCCESS(status))
        return status;
    if (received != sizeof reply)
        return STATUS_UNSUCCESSFUL; // the output would only echo the command
    RtlCopyMemory(call.Buffer, reply, sizeof reply);
    call.Information = sizeof reply;
    return STATUS_SUCCESS;
}

// A full entry, or the status word the unit sent instead. Fewer than two bytes say nothing: the buffer
// still holds the slot number, which must not come back as the slot's status.
NTSTATUS GetSlotEntry(UNIT_CALL& call) {
    UCHAR entry[kQv70DirEntryBytes];
    ULONG received = 0;
    // The slot number is the little-endian word at the start of the input. It is read here, before
    // any output is written over it.
    NTSTATUS status = call.Device->VendorIn(QV70_RQ_GET_SLOT_ENTRY, GetLe16(call.Buffer), 0, entry,
                                            sizeof entry, &received);
    if (!NT_SUCCESS(status))
        return status;
    // On a full entry, the output is the marker word followed by the entry bytes at offset 2.
    if (received == sizeof entry) {
        PutLe16(call.Buffer, kQv70SlotEntryMarker);
        RtlCopyMemory(call.Buffer + 2, entry, sizeof entry);
        call.Information = kQv70SlotEntryReplyBytes;
        return STATUS_SUCCESS;
    }
    if (received < kQv70WordRecordBytes)
        return STATUS_UNSUCCESSFUL;
    RtlCopyMemory(call.Buffer, entry, kQv70WordRecordBytes);
    call.Information = kQv70WordRecordBytes;
    return STATUS_SUCCESS;
}

NTSTATUS DeleteFile(UNIT_CALL& call) {
    // The name is sent to the unit first. The delete request's word reply then overwrites the name
    // in the buffer.
    NTSTATUS status = call.Device->SendName(call.Buffer, call.InputLength);
    if (!NT_SUCCESS(status))
        return status;
    return FixedRead(call, QV70_RQ_DELETE_FILE, kQv70WordRecordBytes);
}

NTSTATUS EndWrite(UNIT_CALL& call) {
    // Nothing is written to the buffer, so the request completes with an Information of 0.
    return call.Device->FinishWrite();
}

NTSTATUS GetFileSize(UNIT_CALL& call) {
    // The size is taken from the device object's own fields and never asks the unit. It is only
    // answered while the file mode is QV70_FILE_READ.
    if (call.Device->m_wFileMode != QV70_FILE_READ)
        return STATUS_ACCESS_DENIED;
    PutLe32(call.Buffer, call.Device->m_dwFileSize);
    call.Information = kQv70DwordRecordBytes;
    return STATUS_SUCCESS;
}

NTSTATUS SelectPlayFile(UNIT_CALL& call) {
    if (call.InputLength == 0)
        return STATUS_INVALID_PARAMETER; // an empty name would clear the unit's name instead
    // The name is passed at the exact input length, since this code has no minimum input in the
    // table.
    return call.Device->SendName(call.Buffer, call.InputLength);
}

NTSTATUS GetFreeSpace(UNIT_CALL& call) {
    return FixedRead(call, QV70_RQ_GET_FREE_SPACE, kQv70DwordRecordBytes);
}

NTSTATUS GetStatus(UNIT_CALL& call) {
    return FixedRead(call, QV70_RQ_GET_STATUS, kQv70WordRecordBytes);
}

NTSTATUS GetMediaId(UNIT_CALL& call) {
    return FixedRead(call, QV70_RQ_GET_MEDIA_ID, kQv70MediaIdBytes);
}

NTSTATUS Format(UNIT_CALL& call) {
    return FixedRead(call, QV70_RQ_FORMAT, kQv70WordRecordBytes);
}

NTSTATUS SetMode(UNIT_CALL& call) {
    ULONG received = 0;
    // The unit's reply is written straight into the system buffer over the mode word. Unlike
    // FixedRead, this accepts a reply shorter than a word.
    NTSTATUS status = call.Device->VendorIn(QV70_RQ_SET_MODE, GetLe16(call.Buffer), 0, call.Buffer,
                                            kQv70WordRecordBytes, &received);
    // On success, Information is the count actually received, which may be less than
    // kQv70WordRecordBytes.
    call.Information = NT_SUCCESS(status) ? received : 0;
    return status;
}

NTSTATUS ReadRange(UNIT_CALL& call) {
    ULONG start = GetLe32(call.Buffer);
    ULONG length = call.OutputLength;
    // Three rules apply: length must be nonzero, start must be below the limit, and start plus
    // length must stay strictly below it. The sum is compared by subtraction, so it cannot wrap.
    // With start = limit − 10, a length of 9 passes and a length of 10 is refused.
    if (length == 0 || start >= kQv70ReadRangeLimit || length >= kQv70ReadRangeLimit - start)
        return STATUS_INVALID_PARAMETER;
    // Start and length go out as the setup's value and index, cut to 16 bits. The request has no
    // data stage; the data follows on the bulk-in pipe.
    NTSTATUS status = call.Device->VendorOut(QV70_RQ_READ_RANGE, static_cast<USHORT>(start),
                                             static_cast<USHORT>(length), nullptr, 0);
    if (!NT_SUCCESS(status))
        return status;
    ULONG bytes = 0;
    // The read lands directly in the output, up to the output length. Information reports the
    // bytes that actually arrived.
    status = call.Device->BulkInBuffer(call.Buffer, length, &bytes);
    call.Information = NT_SUCCESS(status) ? bytes : 0;
    return status;
}

NTSTATUS ReadPage(UNIT_CALL& call) {
    // The 32-bit page number is split into two halves. For page 0x00012345, the value is 0x2345
    // and the index is 0x0001.
    ULONG page = GetLe32(call.Buffer);
    UCHAR word[2] = {0xFF, 0xFF}; // passed through, not examined
    ULONG received = 0;
    NTSTATUS status = call.Device->VendorIn(QV70_RQ_READ_PAGE, static_cast<USHORT>(page),
                                            static_cast<USHORT>(page >> 16), word, sizeof word, &received);
    if (!NT_SUCCESS(status))
        return status;
    ULONG bytes = 0;
    // The page data overwrites the page number at the start of the buffer.
    status = call.Device->BulkInBuffer(call.Buffer, kQv70PageTotalBytes, &bytes);
    if (NT_SUCCESS(status) && bytes != kQv70PageTotalBytes)
        status = STATUS_UNSUCCESSFUL; // a short page would leave stale bytes in the output
    if (!NT_SUCCESS(status))
        return status;
    // The unit's word is placed right after the page data, which makes kQv70ReadPageReplyBytes in
    // all.
    RtlCopyMemory(call.Buffer + kQv70PageTotalBytes, word, sizeof word);
    call.Information = kQv70ReadPageReplyBytes;
    return STATUS_SUCCESS;
}

// The input is a four-byte page number followed by the page data. The page is announced, then a
// zero word from the unit allows the data to be sent over bulk-out. After a pause, the unit's
// status word becomes the output. The word starts as 0xFFFF, so a reply with no bytes counts as a
// refusal.
NTSTATUS WritePageWith(UNIT_CALL& call, UCHAR request) {
    ULONG page = GetLe32(call.Buffer);
    UCHAR word[2] = {0xFF, 0xFF};
    ULONG received = 0;
    NTSTATUS status = call.Device->VendorIn(request, static_cast<USHORT>(page),
                                            static_cast<USHORT>(page >> 16), word, sizeof word, &received);
    if (!NT_SUCCESS(status))
        return status;
    // A nonzero word ends the write before any data is sent. The word is handed back with
    // STATUS_UNSUCCESSFUL.
    if (GetLe16(word) != 0) {
        RtlCopyMemory(call.Buffer, word, sizeof word);
        call.Information = sizeof word;
        return STATUS_UNSUCCESSFUL;
    }
    // The page data starts after the ULONG page number.
    status = call.Device->BulkOutBuffer(call.Buffer + sizeof(ULONG), kQv70PageTotalBytes);
    if (!NT_SUCCESS(status))
        return status;
    LARGE_INTEGER programTime;
    programTime.QuadPart = -20000; // 2 ms for the card to program the page
    KeDelayExecutionThread(KernelMode, FALSE, &programTime);
    USHORT result = 0;
    // The final status word replaces the page number in the first two bytes of the buffer.
    status = call.Device->ReadStatusWord(&result);
    if (!NT_SUCCESS(status))
        return status;
    PutLe16(call.Buffer, result);
    call.Information = sizeof result;
    return STATUS_SUCCESS;
}

NTSTATUS WritePage(UNIT_CALL& call) {
    return WritePageWith(call, QV70_RQ_WRITE_PAGE);
}

NTSTATUS WritePageAlt(UNIT_CALL& call) {
    return WritePageWith(call, QV70_RQ_WRITE_PAGE_ALT);
}

NTSTATUS EraseBlock(UNIT_CALL& call) {
    USHORT block = static_cast<USHORT>(GetLe32(call.Buffer)); // the unit takes the low 16 bits only
    UCHAR word[2] = {0xFF, 0xFF};
    ULONG received = 0;
    NTSTATUS status = call.Device->VendorIn(QV70_RQ_ERASE_BLOCK, block, 0, word, sizeof word, &received);
    // The word is copied back whatever the outcome, and any byte the unit did not send stays 0xFF.
    // Information reports only what was received, and only on success.
    RtlCopyMemory(call.Buffer, word, sizeof word);
    call.Information = NT_SUCCESS(status) ? received : 0;
    return status;
}

// UnitControl searches these rows in order and uses the first one whose code matches.
const UNIT_CODE kUnitCodes[] = {
    {IOCTL_QV70_COMMAND, kQv70WordRecordBytes, kQv70WordRecordBytes, Command},
    {IOCTL_QV70_GET_SLOT_ENTRY, kQv70WordRecordBytes, kQv70SlotEntryReplyBytes, GetSlotEntry},
    {IOCTL_QV70_DELETE_FILE, kQv70WordRecordBytes, kQv70WordRecordBytes, DeleteFile},
    {IOCTL_QV70_END_WRITE, kAny, kAny, EndWrite},
    {IOCTL_QV70_GET_FILE_SIZE, kAny, kQv70DwordRecordBytes, GetFileSize},
    {IOCTL_QV70_SELECT_PLAY_FILE, kAny, kAny, SelectPlayFile},
    {IOCTL_QV70_GET_FREE_SPACE, kAny, kQv70DwordRecordBytes, GetFreeSpace},
    {IOCTL_QV70_GET_STATUS, kAny, kQv70WordRecordBytes, GetStatus},
    {IOCTL_QV70_SET_MODE, kQv70WordRecordBytes, kQv70WordRecordBytes, SetMode},
    {IOCTL_QV70_READ_RANGE, kQv70DwordRecordBytes, kAny, ReadRange},
    {IOCTL_QV70_READ_PAGE, kQv70DwordRecordBytes, kQv70ReadPageReplyBytes, ReadPage},
    {IOCTL_QV70_WRITE_PAGE_ALT, kQv70WritePageInputBytes, kQv70WordRecordBytes, WritePageAlt},
    {IOCTL_QV70_ERASE_BLOCK, kQv70DwordRecordBytes, kQv70WordRecordBytes, EraseBlock},
    {IOCTL_QV70_GET_MEDIA_ID, kAny, kQv70MediaIdBytes, GetMediaId},
    {IOCTL_QV70_WRITE_PAGE, kQv70WritePageInputBytes, kQv70WordRecordBytes, WritePage},
    {IOCTL_QV70_FORMAT, kAny, kQv70WordRecordBytes, Format},
};

// Every unit code reaches this one handler; the table above says what each needs.
NTSTATUS UnitControl(CDeviceObject* device, ULONG phase, CRequest* request) {
    // A call in any other phase, such as start I/O or cancelling, completes the request as
    // unsuccessful.
    if (phase != PHASE_DISPATCH)
        return request->CompleteRequest(STATUS_UNSUCCESSFUL);
    const auto& params = request->Stack()->Parameters.DeviceIoControl;
    for (const UNIT_CODE& entry : kUnitCodes) {
        if (entry.Code != params.IoControlCode)
            continue;
        // The cast relies on this table being reachable only through
        // CQv70UsbDevice::GetDispatchTable.
        UNIT_CALL call{static_cast<CQv70UsbDevice*>(device),
                       static_cast<PUCHAR>(request->Irp()->AssociatedIrp.SystemBuffer),
                       params.InputBufferLength, params.OutputBufferLength, 0};
        // A missing system buffer is refused only when a length is nonzero. With both lengths 0,
        // the call reaches the handler: EndWrite then completes normally, while SelectPlayFile
        // refuses the empty name itself.
        if (call.InputLength < entry.MinimumInput || call.OutputLength < entry.MinimumOutput ||
            (!call.Buffer && (call.InputLength || call.OutputLength)))
            return request->CompleteRequest(STATUS_INVALID_PARAMETER);
        NTSTATUS status = entry.Handler(call);
        // CompleteRequest deletes the request, so the request must not be used after this line.
        return request->CompleteRequest(status, call.Information);
    }
    // A code with no row is returned without completing the request.
    return STATUS_NOT_IMPLEMENTED;
}

// Every device-control code goes to UnitControl. The entry with DISPATCH_END marks the end of the
// table.
const DISPATCH_ENTRY kDispatchTable[] = {
    {IRP_MJ_DEVICE_CONTROL, DISPATCH_ANY_CODE, DISPATCH_CALL_HANDLER, nullptr, UnitControl},
    {0, 0, DISPATCH_END, nullptr, nullptr},
};

} // namespace

const DISPATCH_ENTRY* CQv70UsbDevice::GetDispatchTable() {
    return kDispatchTable;
}
