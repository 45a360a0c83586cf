// The Win32 error codes this system produces or reports (the device
// operations, and the user-mode platform stand-in), and their table.
//
// Device operations answer a Win32 error code (0 for success); the manager and
// qv70 turn a code into text only through Win32ErrorInfoFor() (the manager's
// CQVUsb::WriteResultMessage), so a code and its message are written down
// once, in win32_error.cpp.
#pragma once

#include "win32_types.h"
#include "winerror.h"

#include <span>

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
