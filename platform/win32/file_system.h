// Ordinary files of the user-mode platform (kernel32 subset), inside the
// system root (system_root.h): what an installer or uninstaller touches in the
// Windows folder.  CreateFileA / ReadFile / CloseHandle (file_api.h) hand
// paths that are not device paths to the functions of namespace qv70::win32
// below.
//
// Paths are platform paths on drive C: ("C:\WINDOWS\inf\oem3.inf").  Without
// a system root, or for a path that leaves it, calls fail with
// ERROR_PATH_NOT_FOUND (mutating calls with ERROR_ACCESS_DENIED).  Every
// mutating call (DeleteFileA, SetFileAttributesA) is written to the root's
// journal with its result, refused or not.
#pragma once

#include "winerror.h"

#include "file_api.h"

#include <string>

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

// Size of an open ordinary file; the high half in *sizeHigh when given.
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh);
// Times in 100 ns units since 1601 (creation = last write here).
BOOL WINAPI GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);

// The entries of one folder whose names match the last component ("*" and "?",
// without regard to case), a snapshot taken at the first call.
HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL WINAPI FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL WINAPI FindClose(HANDLE find);

// READONLY is a file without its owner's write permission.
DWORD WINAPI GetFileAttributesA(LPCSTR fileName);
BOOL WINAPI SetFileAttributesA(LPCSTR fileName, DWORD attributes);
// ERROR_FILE_NOT_FOUND when missing; ERROR_ACCESS_DENIED for a read-only file
// or a folder; ERROR_SHARING_VIOLATION while another opener holds the file
// without sharing; "*" and "?" are never expanded (ERROR_INVALID_NAME).
BOOL WINAPI DeleteFileA(LPCSTR fileName);

// "C:\WINDOWS" (the root's Windows folder); 0 without a system root.
DWORD WINAPI GetWindowsDirectoryA(LPSTR buffer, DWORD size);

namespace qv70::win32 {

// CreateFileA for an ordinary file: reading an existing file only, inside the
// root or at a host path ("/...", either separator).  Sharing 0
// holds the file exclusively (others fail with ERROR_SHARING_VIOLATION).
HANDLE OpenOrdinaryFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, DWORD disposition);
bool IsOrdinaryFile(HANDLE handle);
BOOL ReadOrdinaryFile(HANDLE file, void* buffer, DWORD length, LPDWORD bytesRead);
BOOL CloseOrdinaryFile(HANDLE file);

// Whole-second times of the platform's kind, for installers and tests.
FILETIME FileTimeFromUnix(long long seconds, long nanoseconds);

} // namespace qv70::win32
