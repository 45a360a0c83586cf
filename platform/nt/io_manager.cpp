// The I/O manager's user-mode entry points: handles on device interface
// paths, and read, write and device control IRPs built the way the platform
// builds them for buffered, direct and neither I/O.
#include "io_manager.h"

#include "device_interface.h"
#include "device_object_extension.h"
#include "pnp_internal.h"
#include "system_thread.h"
#include "waited_irp.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

// One handle's file object and bookkeeping. NtIoOpen creates it; ForgetAndFreeFile frees it once
// the handle is closed and no request is left.
struct OpenFile {
    FILE_OBJECT file;
    std::u16string fileName;
    // The device the interface belongs to. Handles are counted per device through this field for
    // the PnP manager.
    PDEVICE_OBJECT pdo;
    PDEVICE_OBJECT top; // referenced while the file is open
    ACCESS_MASK access;
    // Counts begun reads, writes, controls and the running cleanup. It is set to -1 once CLOSE has
    // begun.
    int requestsInFlight; // guarded by g_ioLock
    // Set by NtIoClose. From then on Lookup treats the handle as unknown, though the file stays in
    // Handles() until it is freed.
    bool handleClosed;
};

std::mutex g_ioLock;
// An entry stays until its file is freed, so the counts include files whose close is still
// running.
std::map<uintptr_t, OpenFile*>& Handles() {
    static auto* handles = new std::map<uintptr_t, OpenFile*>();
    return *handles;
}
// Handle values start here, advance by 4 and are never reused.
uintptr_t g_nextHandle = 0x1000;

} // namespace

// One request, built by Begin and freed by NtIoRequestEnd. In between, the caller may poll it with
// NtIoRequestDone or cancel it.
struct NtIoRequest {
    WaitedIrp waited;
    OpenFile* file;
    UCHAR major;
    void* userOutput; // where buffered output goes back to
    ULONG userOutputLength;
    void* systemBuffer; // owned: freed at End
    bool copyBack;
    std::mutex cancelLock; // Cancel and End never touch the IRP at once
    // Set by NtIoRequestEnd before the IRP is freed, so a later cancel does nothing.
    bool ended;
};

namespace {

std::u16string Widen(const std::string& text) {
    std::u16string wide;
    for (unsigned char c : text)
        wide.push_back(c);
    return wide;
}

// "\\?\..." is how user mode writes "\??\...".
std::u16string KernelPath(const std::u16string& path) {
    if (path.compare(0, 4, u"\\\\?\\") != 0 && path.compare(0, 4, u"\\\\.\\") != 0)
        return path;
    std::u16string kernel = u"\\??\\";
    kernel.append(path, 4);
    return kernel;
}

// Turns generic rights into the data rights checked later and drops the generic bits; other bits
// are kept. For example, GENERIC_READ|GENERIC_WRITE gives
// FILE_READ_DATA|FILE_WRITE_DATA|FILE_APPEND_DATA.
ACCESS_MASK SpecificAccess(ACCESS_MASK access) {
    if (access & (GENERIC_READ | GENERIC_ALL))
        access |= FILE_READ_DATA;
    if (access & (GENERIC_WRITE | GENERIC_ALL))
        access |= FILE_WRITE_DATA | FILE_APPEND_DATA;
    return access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_ALL);
}

// Caller holds g_ioLock. A closed handle looks the same as an unknown one.
OpenFile* Lookup(HANDLE handle) {
    auto found = Handles().find(reinterpret_cast<uintptr_t>(handle));
    return found == Handles().end() || found->second->handleClosed ? nullptr : found->second;
}

// Sends an IRP about the file to the top of its stack and waits for it.
NTSTATUS SendFileIrp(OpenFile* file, UCHAR major,
                     const std::function<void(PIO_STACK_LOCATION)>& setUp = nullptr) {
    WaitedIrp waited;
    if (!NtAllocateWaitedIrp(&waited, file->top, STATUS_SUCCESS))
        return STATUS_INSUFFICIENT_RESOURCES;
    waited.irp->RequestorMode = UserMode;
    waited.irp->Tail.Overlay.OriginalFileObject = &file->file;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(waited.irp);
    stack->MajorFunction = major;
    stack->FileObject = &file->file;
    if (setUp)
        setUp(stack);
    NtCallWaited(&waited, file->top);
    NTSTATUS status = NtWaitWaited(&waited);
    NtFreeWaited(&waited);
    return status;
}

// The file must already be out of Handles(); otherwise the per-device count never reaches 0 and
// the PnP manager is never told of the last handle.
void FreeFile(OpenFile* file) {
    PDEVICE_OBJECT pdo = file->pdo;
    ObDereferenceObject(file->top);
    delete file;
    if (NtIoOpenHandlesOn(pdo) == 0)
        NtPnpLastHandleClosed(pdo);
}

// Removes the file's handle and frees the file. Once the handle is gone a
// removal on another thread may delete the device: the reference keeps it
// until the last-handle check is done.
void ForgetAndFreeFile(OpenFile* file) {
    PDEVICE_OBJECT pdo = file->pdo;
    {
        std::lock_guard<std::mutex> guard(g_ioLock);
        ObReferenceObject(pdo);
        for (auto it = Handles().begin(); it != Handles().end(); ++it)
            if (it->second == file) {
                Handles().erase(it);
                break;
            }
    }
    FreeFile(file);
    ObDereferenceObject(pdo);
}

// IRP_MJ_CLOSE goes when the handle is closed and no request of it is still in flight.
void CloseIfUnused(OpenFile* file) {
    {
        std::lock_guard<std::mutex> guard(g_ioLock);
        if (!file->handleClosed || file->requestsInFlight > 0)
            return;
        // Leaves CLOSE to this caller; any later CloseIfUnused finds the count no longer 0.
        file->requestsInFlight = -1; // closing
    }
    SendFileIrp(file, IRP_MJ_CLOSE);
    ForgetAndFreeFile(file);
}

struct Transfer {
    UCHAR major;
    ULONG code;
    const void* input;
    ULONG inputLength;
    void* output;
    ULONG outputLength;
};

// Access a control code asks of the handle.
bool AccessAllows(const OpenFile* file, ULONG code) {
    // Bits 14 and 15 of the control code hold the access it requires. FILE_READ_ACCESS needs
    // FILE_READ_DATA on the handle; FILE_ANY_ACCESS (0) passes any handle.
    ULONG access = (code >> 14) & 3;
    if ((access & FILE_READ_ACCESS) && !(file->access & FILE_READ_DATA))
        return false;
    if ((access & FILE_WRITE_ACCESS) && !(file->access & FILE_WRITE_DATA))
        return false;
    return true;
}

void SetUpBuffers(NtIoRequest* request, const Transfer& t, PIRP irp, PIO_STACK_LOCATION stack,
                  ULONG deviceFlags) {
    // A control code carries its own method. Reads and writes take the method from the top
    // device's flags: buffered wins over direct, and neither applies otherwise.
    ULONG method = t.major == IRP_MJ_DEVICE_CONTROL ? METHOD_FROM_CTL_CODE(t.code)
                   : (deviceFlags & DO_BUFFERED_IO) ? METHOD_BUFFERED
                   : (deviceFlags & DO_DIRECT_IO)   ? METHOD_OUT_DIRECT
                                                    : METHOD_NEITHER;
    bool isRead = t.major == IRP_MJ_READ;
    void* data = t.major == IRP_MJ_WRITE ? const_cast<void*>(t.input) : t.output;
    ULONG length = t.major == IRP_MJ_WRITE ? t.inputLength : t.outputLength;
    switch (method) {
    case METHOD_BUFFERED: {
        // A buffered control shares one zeroed buffer for input and output, sized for the larger.
        // For example, 8 bytes in and 64 out allocate 64 bytes, with the 8 input bytes copied to
        // the front.
        ULONG size = t.major == IRP_MJ_DEVICE_CONTROL ? std::max(t.inputLength, t.outputLength) : length;
        // A size of 0 leaves SystemBuffer null, and then nothing is copied back.
        if (size) {
            request->systemBuffer = std::calloc(1, size);
            if (t.major == IRP_MJ_DEVICE_CONTROL && t.inputLength)
                RtlCopyMemory(request->systemBuffer, t.input, t.inputLength);
            if (t.major == IRP_MJ_WRITE)
                RtlCopyMemory(request->systemBuffer, t.input, length);
        }
        irp->AssociatedIrp.SystemBuffer = request->systemBuffer;
        // Only reads and controls copy back at End; a write's buffer is input only.
        request->copyBack = t.major == IRP_MJ_DEVICE_CONTROL || isRead;
        break;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        // Direct controls still buffer their input; the MDL then describes the output buffer.
        if (t.major == IRP_MJ_DEVICE_CONTROL) {
            if (t.inputLength) {
                request->systemBuffer = std::malloc(t.inputLength);
                RtlCopyMemory(request->systemBuffer, t.input, t.inputLength);
            }
            irp->AssociatedIrp.SystemBuffer = request->systemBuffer;
            data = t.output;
            length = t.outputLength;
        }
        // A missing or empty buffer gets no MDL. When one is built, it hangs on the IRP until
        // NtIoRequestEnd unlocks and frees it.
        if (data && length) {
            // The device writes into a read's buffer and into a control's output of METHOD_OUT_DIRECT.
            bool written = isRead || (t.major == IRP_MJ_DEVICE_CONTROL && method == METHOD_OUT_DIRECT);
            IoAllocateMdl(data, length, FALSE, FALSE, irp);
            MmProbeAndLockPages(irp->MdlAddress, UserMode, written ? IoWriteAccess : IoReadAccess);
        }
        break;
    default:
        // Neither I/O passes the caller's pointers to the driver as they are.
        if (t.major == IRP_MJ_DEVICE_CONTROL) {
            stack->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(t.input);
            irp->UserBuffer = t.output;
        } else {
            irp->UserBuffer = data;
        }
        break;
    }
}

// Checks the handle's rights and counts the request so that CLOSE waits for it, then builds and
// sends the IRP. *out stays null on any failure before sending. Once *out is set, the caller must
// pass it to NtIoRequestEnd even if the returned status is a failure.
NTSTATUS Begin(HANDLE handle, const Transfer& t, NtIoRequest** out) {
    *out = nullptr;
    OpenFile* file;
    {
        std::lock_guard<std::mutex> guard(g_ioLock);
        file = Lookup(handle);
        if (!file)
            return STATUS_INVALID_HANDLE;
        if (t.major == IRP_MJ_READ && !(file->access & FILE_READ_DATA))
            return STATUS_ACCESS_DENIED;
        if (t.major == IRP_MJ_WRITE && !(file->access & (FILE_WRITE_DATA | FILE_APPEND_DATA)))
            return STATUS_ACCESS_DENIED;
        if (t.major == IRP_MJ_DEVICE_CONTROL && !AccessAllows(file, t.code))
            return STATUS_ACCESS_DENIED;
        ++file->requestsInFlight;
    }
    auto* request = new NtIoRequest{};
    request->file = file;
    request->major = t.major;
    request->userOutput = t.output;
    request->userOutputLength = t.outputLength;
    PIRP irp = NtAllocateWaitedIrp(&request->waited, file->top, STATUS_SUCCESS);
    if (!irp) {
        delete request;
        std::lock_guard<std::mutex> guard(g_ioLock);
        --file->requestsInFlight;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.OriginalFileObject = &file->file;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = t.major;
    stack->FileObject = &file->file;
    if (t.major == IRP_MJ_DEVICE_CONTROL) {
        stack->Parameters.DeviceIoControl.IoControlCode = t.code;
        stack->Parameters.DeviceIoControl.InputBufferLength = t.inputLength;
        stack->Parameters.DeviceIoControl.OutputBufferLength = t.outputLength;
    } else {
        stack->Parameters.Read.Length = t.major == IRP_MJ_WRITE ? t.inputLength : t.outputLength;
        // Reads and writes start at the file's current offset; NtIoRequestEnd advances it by the
        // bytes transferred.
        stack->Parameters.Read.ByteOffset = file->file.CurrentByteOffset;
    }
    // The top of the stack's flags choose the buffering, not the physical device's.
    SetUpBuffers(request, t, irp, stack, file->top->Flags);
    *out = request;
    return NtCallWaited(&request->waited, file->top);
}

// A failure before the IRP is sent reports 0 transferred. Otherwise this waits in NtIoRequestEnd.
NTSTATUS Synchronous(HANDLE handle, const Transfer& t, ULONG* transferred) {
    NtIoRequest* request;
    NTSTATUS status = Begin(handle, t, &request);
    if (!request) {
        if (transferred)
            *transferred = 0;
        return status;
    }
    return NtIoRequestEnd(request, transferred);
}

} // namespace

// Whatever follows the matched link becomes the file name the driver sees. For example,
// \\?\<link>\pipe gives the file name \pipe.
NTSTATUS NtIoOpen(const std::u16string& path, ACCESS_MASK desiredAccess, HANDLE* handle) {
    *handle = nullptr;
    std::u16string kernelPath = KernelPath(path);
    size_t matched = 0;
    PDEVICE_OBJECT pdo = NtFindInterfaceForPath(kernelPath, &matched);
    if (!pdo)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    auto* file = new OpenFile{};
    file->fileName = kernelPath.substr(matched);
    file->pdo = pdo;
    // Reference to the top of the stack, held until FreeFile drops it.
    file->top = IoGetAttachedDeviceReference(pdo);
    file->access = SpecificAccess(desiredAccess);
    file->file.Type = IO_TYPE_FILE;
    file->file.Size = sizeof(FILE_OBJECT);
    file->file.DeviceObject = pdo;
    file->file.ReadAccess = (file->access & FILE_READ_DATA) != 0;
    file->file.WriteAccess = (file->access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    // FileName points into fileName, which lives as long as the OpenFile.
    file->file.FileName.Buffer = file->fileName.data();
    file->file.FileName.Length = static_cast<USHORT>(file->fileName.size() * sizeof(WCHAR));
    file->file.FileName.MaximumLength = file->file.FileName.Length;
    {
        std::lock_guard<std::mutex> guard(g_ioLock);
        // Counted as open while the create runs, so that an unplug waits for it.
        Handles()[g_nextHandle] = file;
        *handle = reinterpret_cast<HANDLE>(g_nextHandle);
        g_nextHandle += 4;
    }
    IO_SECURITY_CONTEXT security{};
    security.DesiredAccess = file->access;
    NTSTATUS status = SendFileIrp(file, IRP_MJ_CREATE, [&security](PIO_STACK_LOCATION stack) {
        stack->Parameters.Create.SecurityContext = &security;
        stack->Parameters.Create.Options = 1u << 24; // FILE_OPEN
    });
    // A failed create removes the handle and frees the file without sending CLEANUP or CLOSE.
    if (!NT_SUCCESS(status)) {
        *handle = nullptr;
        ForgetAndFreeFile(file);
    }
    return status;
}

NTSTATUS NtIoOpen(const std::string& path, ACCESS_MASK desiredAccess, HANDLE* handle) {
    return NtIoOpen(Widen(path), desiredAccess, handle);
}

// CLEANUP goes at once. CLOSE is sent by whichever of this call or the last NtIoRequestEnd brings
// the count to 0.
NTSTATUS NtIoClose(HANDLE handle) {
    OpenFile* file;
    {
        std::lock_guard<std::mutex> guard(g_ioLock);
        file = Lookup(handle);
        if (!file)
            return STATUS_INVALID_HANDLE;
        file->handleClosed = true;
        // Counting the cleanup keeps a request that ends meanwhile from sending CLOSE before
        // CLEANUP is done.
        ++file->requestsInFlight; // the cleanup itself
    }
    SendFileIrp(file, IRP_MJ_CLEANUP);
    {
        std::lock_guard<std::mutex> guard(g_ioLock);
        --file->requestsInFlight;
    }
    CloseIfUnused(file);
    return STATUS_SUCCESS;
}

NTSTATUS NtIoRead(HANDLE handle, void* buffer, ULONG length, ULONG* transferred) {
    return Synchronous(handle, Transfer{IRP_MJ_READ, 0, nullptr, 0, buffer, length}, transferred);
}

NTSTATUS NtIoWrite(HANDLE handle, const void* buffer, ULONG length, ULONG* transferred) {
    return Synchronous(handle, Transfer{IRP_MJ_WRITE, 0, buffer, length, nullptr, 0}, transferred);
}

NTSTATUS NtIoControl(HANDLE handle, ULONG ioControlCode, const void* input, ULONG inputLength, void* output,
                     ULONG outputLength, ULONG* returned) {
    return Synchronous(
        handle, Transfer{IRP_MJ_DEVICE_CONTROL, ioControlCode, input, inputLength, output, outputLength},
        returned);
}

NTSTATUS NtIoControlBegin(HANDLE handle, ULONG ioControlCode, const void* input, ULONG inputLength,
                          void* output, ULONG outputLength, NtIoRequest** request) {
    return Begin(handle,
                 Transfer{IRP_MJ_DEVICE_CONTROL, ioControlCode, input, inputLength, output, outputLength},
                 request);
}

NTSTATUS NtIoReadBegin(HANDLE handle, void* buffer, ULONG length, NtIoRequest** request) {
    return Begin(handle, Transfer{IRP_MJ_READ, 0, nullptr, 0, buffer, length}, request);
}

NTSTATUS NtIoWriteBegin(HANDLE handle, const void* buffer, ULONG length, NtIoRequest** request) {
    return Begin(handle, Transfer{IRP_MJ_WRITE, 0, buffer, length, nullptr, 0}, request);
}

// A request marked abandoned also counts as done.
bool NtIoRequestDone(NtIoRequest* request) {
    return request->waited.abandoned || KeReadStateEvent(&request->waited.done) != 0;
}

// Holding cancelLock makes NtIoRequestEnd wait until IoCancelIrp returns, so the IRP is not freed
// under it. Returns FALSE once the request has ended or is done.
BOOLEAN NtIoRequestCancel(NtIoRequest* request) {
    std::lock_guard<std::mutex> guard(request->cancelLock);
    if (request->ended || NtIoRequestDone(request))
        return FALSE;
    return IoCancelIrp(request->waited.irp);
}

// Waits for completion. Under cancelLock it copies buffered output back, unlocks the MDL and frees
// the IRP. Afterwards it frees the request and may send CLOSE, so the request must not be used
// once this returns.
NTSTATUS NtIoRequestEnd(NtIoRequest* request, ULONG* transferred) {
    NTSTATUS status = NtWaitWaited(&request->waited);
    ULONG_PTR information = 0;
    {
        std::lock_guard<std::mutex> guard(request->cancelLock);
        request->ended = true;
        if (!request->waited.abandoned) {
            PIRP irp = request->waited.irp;
            information = irp->IoStatus.Information;
            if (request->copyBack && request->systemBuffer) {
                // How much to copy comes from NtBufferedCopyBackLength, given the IRP and the
                // caller's output length. A count of 0 copies nothing.
                ULONG_PTR count = NtBufferedCopyBackLength(irp, request->userOutputLength);
                if (count)
                    RtlCopyMemory(request->userOutput, request->systemBuffer, count);
            }
            if (irp->MdlAddress) {
                MmUnlockPages(irp->MdlAddress);
                IoFreeMdl(irp->MdlAddress);
            }
        }
        NtFreeWaited(&request->waited);
    }
    OpenFile* file = request->file;
    // The offset advances only on success. For example, a 512-byte read at offset 1024 leaves it
    // at 1536.
    if ((request->major == IRP_MJ_READ || request->major == IRP_MJ_WRITE) && NT_SUCCESS(status))
        file->file.CurrentByteOffset.QuadPart += static_cast<LONGLONG>(information);
    std::free(request->systemBuffer);
    delete request;
    if (transferred)
        *transferred = static_cast<ULONG>(information);
    {
        std::lock_guard<std::mutex> guard(g_ioLock);
        --file->requestsInFlight;
    }
    CloseIfUnused(file);
    return status;
}

size_t NtIoOpenHandles() {
    std::lock_guard<std::mutex> guard(g_ioLock);
    return Handles().size();
}

// Also counts closed handles whose CLOSE is still pending.
size_t NtIoOpenHandlesOn(PDEVICE_OBJECT physicalDeviceObject) {
    std::lock_guard<std::mutex> guard(g_ioLock);
    size_t count = 0;
    for (auto& [handle, file] : Handles())
        count += file->pdo == physicalDeviceObject;
    return count;
}

// Takes a snapshot under the lock and closes outside it, because NtIoClose takes g_ioLock itself
// and sends IRPs. Handles already closed are skipped.
void NtIoCloseAllHandles() {
    std::vector<HANDLE> open;
    {
        std::lock_guard<std::mutex> guard(g_ioLock);
        for (auto& [handle, file] : Handles())
            if (!file->handleClosed)
                open.push_back(reinterpret_cast<HANDLE>(handle));
    }
    for (HANDLE handle : open)
        NtIoClose(handle);
}
