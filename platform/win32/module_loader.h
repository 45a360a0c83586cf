// Module loading of the user-mode platform, over the Linux dynamic loader:
// LoadLibraryA / GetProcAddress / FreeLibrary are dlopen / dlsym / dlclose.
//
// "kernel32.dll" is this stand-in itself: GetModuleHandleA finds it and
// GetProcAddress on it answers from a table of the functions it provides by
// name ("IsWow64Process"), as code that probes for optional functions does.
#pragma once

#include "win32_types.h"

// Loads the shared library at `fileName` (a path); nullptr on failure, with
// the reason in GetLastError (ERROR_MOD_NOT_FOUND).
HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
// The address of the export `procName`; nullptr when there is none
// (ERROR_PROC_NOT_FOUND).
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
// Drops one load of the module; FALSE for a handle that is not a module.
BOOL WINAPI FreeLibrary(HMODULE module);

// nullptr names the running program; "kernel32.dll" (any letter case) the
// stand-in's own function table; another name a loaded library of that base
// name (loaded_modules.h), else nullptr.
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);

// The full path of the running program (module nullptr) or of a loaded
// library (a handle LoadLibraryA or GetModuleHandleA gave).  Returns
// the length copied; on truncation it fills the buffer with a terminated,
// cut path, returns `size` and sets ERROR_INSUFFICIENT_BUFFER.  0 on failure.
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

HANDLE WINAPI GetCurrentProcess();
// Always answers no: processes here run natively, never under WOW64.
BOOL WINAPI IsWow64Process(HANDLE process, PBOOL wow64Process);
using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
