// File and device I/O of the user-mode platform: CreateFileA, ReadFile,
// WriteFile, DeviceIoControl and CloseHandle on device interface paths.
//
// The stand-in opens device paths ("\\?\..." or "\??\..."): an
// interface path, optionally followed by a backslash and a file name that
// the driver receives in its file object.  Other paths are ordinary files
// inside the system root, for reading (file_system.h).  Every call is synchronous (no
// OVERLAPPED); failures set the last error from the driver's NTSTATUS
// through the platform's mapping (nt_status_to_win32.h).
#pragma once

#include "win32_types.h"

using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#endif
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;

// Opens a device path; INVALID_HANDLE_VALUE on failure.  disposition must be
// OPEN_EXISTING and overlapped flags are refused (ERROR_INVALID_PARAMETER);
// a path that names no present interface gives ERROR_FILE_NOT_FOUND.
HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile);

// One read or write request of `length` bytes.  TRUE when the driver
// completed it with success; *transferred (when given) receives the bytes
// actually moved, which may be fewer than asked.
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD bytesWritten,
                      LPOVERLAPPED overlapped);

// One device control request.  *bytesReturned (when given) receives the
// driver's information field, also when the request fails.
BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                            LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                            LPOVERLAPPED overlapped);

BOOL WINAPI CloseHandle(HANDLE object);
