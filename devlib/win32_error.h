// The Win32 error codes this system produces or reports (the device
// operations, and the user-mode platform stand-in), and their table.
//
// Device operations answer a Win32 error code (0 for success); the manager and
// qv70 turn a code into text only through Win32ErrorInfoFor() (the manager's
// CQVUsb::WriteResultMessage), so a code and its message are written down
// once, in win32_error.cpp.
#pragma once

#include "win32_types.h"

#include <span>

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_ACCESS = 12;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_BAD_COMMAND = 22;
constexpr DWORD ERROR_CRC = 23;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_DEV_NOT_EXIST = 55;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_OPEN_FAILED = 110;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_ARGUMENTS = 160;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_CANCELLED = 1223;
constexpr DWORD ERROR_CONTINUE = 1246;
constexpr DWORD ERROR_FILE_CORRUPT = 1392;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr DWORD ERROR_DEVICE_REMOVED = 1617;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
constexpr DWORD ERROR_DEVICE_NOT_AVAILABLE = 4319;
constexpr DWORD STG_E_WRITEFAULT = 0x8003001D;
constexpr DWORD STG_E_READFAULT = 0x8003001E;

struct Win32ErrorInfo {
    DWORD code;
    const char* name;    // the constant's name, "ERROR_DISK_FULL"
    const char* message; // the manager's message for the code ("%s" = the PC file's
                         // name), or nullptr when the system shows none of its own
};

// Every entry, codes in ascending order.
std::span<const Win32ErrorInfo> AllWin32Errors();

// The entry of `code`, or nullptr for a code the system does not use.
const Win32ErrorInfo* Win32ErrorInfoFor(DWORD code);

// The constant's name of `code`, or "unknown error" for a code not in the table.
const char* Win32ErrorName(DWORD code);
