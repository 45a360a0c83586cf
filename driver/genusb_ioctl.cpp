// The generic USB layer's device control codes. They are answered before the
// class's own table is searched; any other code goes on to that table.
//
// Environment: kernel mode, PASSIVE_LEVEL (the dispatch routine's thread).
#include "GenUsb.h"

#include "byte_order.h"

namespace {

// buffer is the single buffered I/O buffer, holding the input and then receiving the output.
// information receives the byte count used when the request is completed.
typedef NTSTATUS (*PGENERIC_HANDLER)(CGenUsbDevice* device, CRequest* request, PUCHAR buffer,
                                     ULONG inputLength, ULONG outputLength, ULONG_PTR* information);

// Both minimum lengths are checked before the handler runs, so each handler can read or write up
// to them without further checks.
struct GENERIC_CODE {
    ULONG Code;
    ULONG MinimumInput;
    ULONG MinimumOutput;
    PGENERIC_HANDLER Handler;
};

// The pipe a handle opened by endpoint name carries; null for every other handle.
CUSBPipeInfo* PipeOfHandle(CRequest* request) {
    // The file context holds the pipe for handles opened by endpoint name.
    PFILE_OBJECT file = request->Stack()->FileObject;
    return file ? static_cast<CUSBPipeInfo*>(file->FsContext) : nullptr;
}

NTSTATUS ResetPort(CGenUsbDevice* device, CRequest*, PUCHAR, ULONG, ULONG, ULONG_PTR*) {
    return device->ResetPort();
}

NTSTATUS ResetPipe(CGenUsbDevice*, CRequest* request, PUCHAR, ULONG, ULONG, ULONG_PTR*) {
    CUSBPipeInfo* pipe = PipeOfHandle(request);
    // A handle that has no pipe is refused rather than acting on some pipe.
    return pipe ? pipe->Reset() : STATUS_INVALID_HANDLE;
}

NTSTATUS AbortPipe(CGenUsbDevice*, CRequest* request, PUCHAR, ULONG, ULONG, ULONG_PTR*) {
    CUSBPipeInfo* pipe = PipeOfHandle(request);
    return pipe ? pipe->Abort() : STATUS_INVALID_HANDLE;
}

NTSTATUS VendorIn(CGenUsbDevice* device, CRequest*, PUCHAR buffer, ULONG, ULONG outputLength,
                  ULONG_PTR* information) {
    // The header is read before the same buffer receives data, so overwriting it is harmless.
    // outputLength is the data length: an outputLength of 8 returns up to 8 bytes.
    UCHAR request = buffer[0];
    USHORT value = qv70::GetLe16(buffer + 2), index = qv70::GetLe16(buffer + 4);
    ULONG received = 0;
    NTSTATUS status = device->VendorRequest(true, request, value, index, buffer, outputLength, &received);
    *information = received;
    return status;
}

NTSTATUS VendorOut(CGenUsbDevice* device, CRequest*, PUCHAR buffer, ULONG inputLength, ULONG, ULONG_PTR*) {
    // The table guarantees at least the header's size, so the subtraction cannot wrap. For
    // example, an inputLength of 10 sends the 4 data bytes starting at byte 6.
    return device->VendorRequest(false, buffer[0], qv70::GetLe16(buffer + 2), qv70::GetLe16(buffer + 4),
                                 buffer + GENUSB_VENDOR_HEADER_SIZE, inputLength - GENUSB_VENDOR_HEADER_SIZE,
                                 nullptr);
}

NTSTATUS GetDeviceDescriptor(CGenUsbDevice* device, CRequest*, PUCHAR buffer, ULONG, ULONG,
                             ULONG_PTR* information) {
    // The table's minimum output length guarantees room for the whole descriptor.
    RtlCopyMemory(buffer, &device->m_DeviceDescriptor, sizeof(USB_DEVICE_DESCRIPTOR));
    *information = sizeof(USB_DEVICE_DESCRIPTOR);
    return STATUS_SUCCESS;
}

const GENERIC_CODE kGenericCodes[] = {
    {IOCTL_GENUSB_RESET_PORT, 0, 0, ResetPort},
    {IOCTL_GENUSB_RESET_PIPE, 0, 0, ResetPipe},
    {IOCTL_GENUSB_VENDOR_IN, GENUSB_VENDOR_HEADER_SIZE, 0, VendorIn},
    {IOCTL_GENUSB_VENDOR_OUT, GENUSB_VENDOR_HEADER_SIZE, 0, VendorOut},
    {IOCTL_GENUSB_GET_DEVICE_DESCRIPTOR, 0, sizeof(USB_DEVICE_DESCRIPTOR), GetDeviceDescriptor},
    {IOCTL_GENUSB_ABORT_PIPE, 0, 0, AbortPipe},
};

} // namespace

NTSTATUS CGenUsbDevice::OnDeviceControlBuffered(ULONG phase, CRequest* request, PVOID buffer,
                                                ULONG inputLength, ULONG outputLength) {
    ULONG code = request->Stack()->Parameters.DeviceIoControl.IoControlCode;
    for (const GENERIC_CODE& entry : kGenericCodes) {
        if (entry.Code != code)
            continue;
        // Any phase other than dispatch completes the request as unsuccessful.
        if (phase != PHASE_DISPATCH)
            return request->CompleteRequest(STATUS_UNSUCCESSFUL);
        // A null buffer is rejected only when the entry requires input or output.
        if (inputLength < entry.MinimumInput || outputLength < entry.MinimumOutput ||
            (!buffer && (entry.MinimumInput || entry.MinimumOutput)))
            return request->CompleteRequest(STATUS_INVALID_PARAMETER);
        ULONG_PTR information = 0;
        NTSTATUS status = entry.Handler(this, request, static_cast<PUCHAR>(buffer), inputLength, outputLength,
                                        &information);
        // On failure, no bytes are reported, whatever the handler wrote.
        return request->CompleteRequest(status, NT_SUCCESS(status) ? information : 0);
    }
    return STATUS_NOT_IMPLEMENTED; // the class's table decides
}
