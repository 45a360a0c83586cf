/*
 * Keeps one fixed table of the error codes the library deals with, Win32 codes and two STG_E
 * codes. Each entry holds the code, its symbolic name and, for some, a message for the user.
 * Win32ErrorInfoFor scans the table linearly, Win32ErrorName builds on it, and AllWin32Errors
 * hands out the whole table.
 */
#include "win32_error.h"

#include <array>

namespace {

// Codes in ascending order.  Messages are those of the write path, which is
// where the manager reports codes to the user (CQVUsb::WriteResultMessage);
// a code without a message of its own falls to the caller's general text
// ("Error occurred during writing." on the write path, which says nothing at
// all for ERROR_BUSY and ERROR_CANCELLED).
constexpr std::array<Win32ErrorInfo, 44> kWin32Errors{{
    {ERROR_SUCCESS, "ERROR_SUCCESS", nullptr},
    {ERROR_INVALID_FUNCTION, "ERROR_INVALID_FUNCTION", nullptr},
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", nullptr},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", nullptr},
    {ERROR_TOO_MANY_OPEN_FILES, "ERROR_TOO_MANY_OPEN_FILES", "Can no longer open files."},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", nullptr},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE", nullptr},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY", nullptr},
    {ERROR_INVALID_ACCESS, "ERROR_INVALID_ACCESS", nullptr},
    {ERROR_WRITE_PROTECT, "ERROR_WRITE_PROTECT", "Write protect."},
    {ERROR_NOT_READY, "ERROR_NOT_READY", "Cannot find USB device."},
    {ERROR_BAD_COMMAND, "ERROR_BAD_COMMAND", nullptr},
    {ERROR_CRC, "ERROR_CRC", nullptr},
    {ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE", nullptr},
    {ERROR_HANDLE_EOF, "ERROR_HANDLE_EOF", nullptr},
    {ERROR_NOT_SUPPORTED, "ERROR_NOT_SUPPORTED", nullptr},
    {ERROR_DEV_NOT_EXIST, "ERROR_DEV_NOT_EXIST", nullptr},
    {ERROR_FILE_EXISTS, "ERROR_FILE_EXISTS", nullptr},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", nullptr},
    {ERROR_OPEN_FAILED, "ERROR_OPEN_FAILED", "Cannot open PC file '%s'."},
    {ERROR_DISK_FULL, "ERROR_DISK_FULL", "Disk full."},
    {ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER", nullptr},
    {ERROR_INVALID_NAME, "ERROR_INVALID_NAME", nullptr},
    {ERROR_MOD_NOT_FOUND, "ERROR_MOD_NOT_FOUND", nullptr},
    {ERROR_PROC_NOT_FOUND, "ERROR_PROC_NOT_FOUND", nullptr},
    {ERROR_BAD_ARGUMENTS, "ERROR_BAD_ARGUMENTS", nullptr},
    {ERROR_BUSY, "ERROR_BUSY", nullptr},
    {ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS", "Same file already exists."},
    {ERROR_MORE_DATA, "ERROR_MORE_DATA", nullptr},
    {ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS", nullptr},
    {ERROR_MR_MID_NOT_FOUND, "ERROR_MR_MID_NOT_FOUND", nullptr},
    {ERROR_OPERATION_ABORTED, "ERROR_OPERATION_ABORTED", nullptr},
    {ERROR_IO_PENDING, "ERROR_IO_PENDING", nullptr},
    {ERROR_IO_DEVICE, "ERROR_IO_DEVICE", nullptr},
    {ERROR_NOT_FOUND, "ERROR_NOT_FOUND", nullptr},
    {ERROR_CANCELLED, "ERROR_CANCELLED", nullptr},
    {ERROR_CONTINUE, "ERROR_CONTINUE", nullptr},
    {ERROR_FILE_CORRUPT, "ERROR_FILE_CORRUPT", "Invalid file."},
    {ERROR_NO_SYSTEM_RESOURCES, "ERROR_NO_SYSTEM_RESOURCES", nullptr},
    {ERROR_DEVICE_REMOVED, "ERROR_DEVICE_REMOVED", nullptr},
    {ERROR_INVALID_USER_BUFFER, "ERROR_INVALID_USER_BUFFER", nullptr},
    {ERROR_DEVICE_NOT_AVAILABLE, "ERROR_DEVICE_NOT_AVAILABLE", nullptr},
    {STG_E_WRITEFAULT, "STG_E_WRITEFAULT", nullptr},
    {STG_E_READFAULT, "STG_E_READFAULT", nullptr},
}};

} // namespace

// The span views a static array and stays valid for the whole run, in the listed order. The
// array's declared size 44 has to cover every entry, because a longer list does not compile.
std::span<const Win32ErrorInfo> AllWin32Errors() {
    return kWin32Errors;
}

// The search is linear and the first match wins, so the listed order does not affect which codes
// are found. A code that is absent gives null. ERROR_BUSY is found with a null message, so the
// caller falls back to its own text.
const Win32ErrorInfo* Win32ErrorInfoFor(DWORD code) {
    for (const Win32ErrorInfo& e : kWin32Errors) {
        if (e.code == code)
            return &e;
    }
    return nullptr;
}

// Never returns null: a code absent from the table gives the fixed text "unknown error", and so
// does a code that maps to ERROR_SUCCESS's row... no, ERROR_SUCCESS is listed and gives its own
// name.
const char* Win32ErrorName(DWORD code) {
    const Win32ErrorInfo* e = Win32ErrorInfoFor(code);
    return e ? e->name : "unknown error";
}
