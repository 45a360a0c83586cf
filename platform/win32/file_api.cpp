// File and device calls over the stand-in I/O manager.
#include "file_api.h"

#include "file_system.h"
#include "kernel_session.h"
#include "last_error.h"
#include "nt_status_to_win32.h"
#include "winerror.h"

#include <string_view>

namespace {

constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// "\\?\" (the form interface details give) or "\??\" (the kernel's own).
bool IsDevicePath(std::string_view path) {
    return path.size() > 4 && path[0] == '\\' && path[3] == '\\' &&
           (path.substr(0, 4) == "\\\\?\\" || path.substr(0, 4) == "\\??\\");
}

// Always FALSE after setting the error, so callers can return its result directly.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// TRUE for a success status; else FALSE with the status' Win32 code.
BOOL Finish(qv70::win32::KernelStatus status) {
    if (status >= 0) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    return Fail(RtlNtStatusToDosError(status));
}

// Output counts are optional; a null pointer is skipped.
void Store(LPDWORD out, DWORD value) {
    if (out)
        *out = value;
}

} // namespace

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile) {
    // On devices sharing is the driver's business: it refuses what it cannot share.
    if (!fileName || securityAttributes || templateFile || creationDisposition != OPEN_EXISTING ||
        (flagsAndAttributes & FILE_FLAG_OVERLAPPED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!IsDevicePath(fileName)) // an ordinary file inside the system root, if there is one
        return qv70::win32::OpenOrdinaryFile(fileName, desiredAccess, shareMode, creationDisposition);
    void* handle = nullptr;
    // The kernel's handle is returned as is; on failure the NT status is mapped to the Win32 code
    // that GetLastError reports.
    const qv70::win32::KernelStatus status = qv70::win32::KernelOpen(fileName, desiredAccess, &handle);
    if (status < 0) {
        SetLastError(RtlNtStatusToDosError(status));
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    // The count is zeroed first, so it reads 0 on every failure, parameter errors included. A null
    // buffer is allowed only with length 0.
    Store(bytesRead, 0);
    if (overlapped || (!buffer && length))
        return Fail(ERROR_INVALID_PARAMETER);
    // A handle from OpenOrdinaryFile is served by the file layer; any other handle goes to the
    // kernel.
    if (qv70::win32::IsOrdinaryFile(file))
        return qv70::win32::ReadOrdinaryFile(file, buffer, length, bytesRead);
    std::uint32_t transferred = 0;
    const auto status = qv70::win32::KernelRead(file, buffer, length, &transferred);
    // The kernel's count is reported even when the status is a failure, so a partial transfer
    // stays visible.
    Store(bytesRead, transferred);
    return Finish(status);
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD bytesWritten,
                      LPOVERLAPPED overlapped) {
    Store(bytesWritten, 0);
    if (overlapped || (!buffer && length))
        return Fail(ERROR_INVALID_PARAMETER);
    std::uint32_t transferred = 0;
    const auto status = qv70::win32::KernelWrite(file, buffer, length, &transferred);
    Store(bytesWritten, transferred);
    return Finish(status);
}

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                            LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                            LPOVERLAPPED overlapped) {
    // Either buffer may be null only when its size is 0; e.g. a control code with no input passes
    // inBuffer null and inBufferSize 0.
    Store(bytesReturned, 0);
    if (overlapped || (!inBuffer && inBufferSize) || (!outBuffer && outBufferSize))
        return Fail(ERROR_INVALID_PARAMETER);
    std::uint32_t returned = 0;
    const auto status = qv70::win32::KernelControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer,
                                                   outBufferSize, &returned);
    Store(bytesReturned, returned);
    return Finish(status);
}

// Same split as ReadFile: ordinary-file handles close through the file layer, and all others
// through the kernel, whose status sets the last error.
BOOL WINAPI CloseHandle(HANDLE object) {
    if (qv70::win32::IsOrdinaryFile(object))
        return qv70::win32::CloseOrdinaryFile(object);
    return Finish(qv70::win32::KernelClose(object));
}
