// Scalar types, handles and calling conventions of the Win32 API, declared
// for this Linux build.  The widths are those of the Windows data model
// (LLP64): LONG and ULONG stay 32 bits wide on a 64-bit Linux build.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = int;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using PBOOL = BOOL*;
// A COM result: negative on failure (winerror.h has the values).
using HRESULT = LONG;
using HANDLE = void*;
using HMODULE = struct HINSTANCE__*;
using FARPROC = void (*)();

// The failure value of handle-returning calls (CreateFileA, SetupDiGetClassDevsA).
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Calling convention of the API and of COM methods; the platform default here.
#define WINAPI
#define STDMETHODCALLTYPE

// Classic path buffer length of the API, in characters.
constexpr DWORD MAX_PATH = 260;
