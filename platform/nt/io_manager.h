// The stand-in I/O manager's user-mode entry points, as the win32 stand-in
// calls them: open a device interface path (optionally followed by a
// backslash and a file name), close, read, write, device control.
//
// Paths: the symbolic link name of an interface, as "\??\..." or "\\?\...",
// matched without regard to case; anything after it is the file name that
// the driver sees in its FILE_OBJECT.
#pragma once

#include "device_object.h"

#include <string>

NTSTATUS NtIoOpen(const std::u16string& path, ACCESS_MASK desiredAccess, HANDLE* handle);
NTSTATUS NtIoOpen(const std::string& path, ACCESS_MASK desiredAccess, HANDLE* handle); // Latin-1 path
// IRP_MJ_CLEANUP then IRP_MJ_CLOSE; the handle is gone whatever they answer.
NTSTATUS NtIoClose(HANDLE handle);
NTSTATUS NtIoRead(HANDLE handle, void* buffer, ULONG length, ULONG* transferred);
NTSTATUS NtIoWrite(HANDLE handle, const void* buffer, ULONG length, ULONG* transferred);
NTSTATUS NtIoControl(HANDLE handle, ULONG ioControlCode, const void* input, ULONG inputLength, void* output,
                     ULONG outputLength, ULONG* returned);

// Overlapped form: Begin sends the IRP and returns STATUS_PENDING while it is
// outstanding (or its final status); End waits, copies the output and frees.
// The caller's buffers must stay valid until End.
struct NtIoRequest;
NTSTATUS NtIoControlBegin(HANDLE handle, ULONG ioControlCode, const void* input, ULONG inputLength,
                          void* output, ULONG outputLength, NtIoRequest** request);
NTSTATUS NtIoReadBegin(HANDLE handle, void* buffer, ULONG length, NtIoRequest** request);
NTSTATUS NtIoWriteBegin(HANDLE handle, const void* buffer, ULONG length, NtIoRequest** request);
bool NtIoRequestDone(NtIoRequest* request);
BOOLEAN NtIoRequestCancel(NtIoRequest* request);
NTSTATUS NtIoRequestEnd(NtIoRequest* request, ULONG* transferred);

// Open handles (all of them, or on one physical device object's stack).
size_t NtIoOpenHandles();
size_t NtIoOpenHandlesOn(PDEVICE_OBJECT physicalDeviceObject);
