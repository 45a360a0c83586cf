/*
 * Win32 module calls mapped onto the Linux dynamic loader: LoadLibraryA, GetProcAddress and
 * FreeLibrary hand their work to dlopen, dlsym and dlclose, while GetModuleHandleA and
 * GetModuleFileNameA find library handles and paths through loaded_modules.h and the program's
 * path through /proc/self/exe. "kernel32.dll" is a pseudo-handle, the address of a private byte,
 * which GetProcAddress answers from a one-entry table and FreeLibrary accepts without unloading.
 * Failures are reported through SetLastError.
 */
#include "module_loader.h"

#include "last_error.h"
#include "loaded_modules.h"
#include "winerror.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>
#include <unistd.h>

namespace {

// The pseudo-handle of "kernel32.dll": the address of a private object, so it
// can never equal a handle dlopen gives out.
char g_kernel32Tag;
HMODULE Kernel32Handle() {
    return reinterpret_cast<HMODULE>(&g_kernel32Tag);
}

// Pseudo-handle of the current process, as the platform's (-1).
HANDLE CurrentProcessHandle() {
    return reinterpret_cast<HANDLE>(~std::uintptr_t(0));
}

struct Kernel32Export {
    std::string_view name;
    FARPROC address;
};

// Built on first use as a function-local static, so the table exists before any GetProcAddress
// call needs it.
const std::array<Kernel32Export, 1>& Kernel32Exports() {
    static const std::array<Kernel32Export, 1> exports{{
        {"IsWow64Process", reinterpret_cast<FARPROC>(&IsWow64Process)},
    }};
    return exports;
}

FARPROC FindKernel32Export(LPCSTR procName) {
    for (const Kernel32Export& e : Kernel32Exports()) {
        // Names match exactly, with their letter case, as std::string_view equality compares
        // bytes.
        if (e.name == procName)
            return e.address;
    }
    return nullptr;
}

} // namespace

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // RTLD_LOCAL: each library keeps its own symbols, as a DLL does.
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return static_cast<HMODULE>(handle);
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
    FARPROC proc = nullptr;
    // Tested first: the pseudo-handle must never reach dlsym, which expects a handle from dlopen.
    if (module == Kernel32Handle())
        proc = FindKernel32Export(procName);
    else if (module && procName)
        proc = reinterpret_cast<FARPROC>(dlsym(module, procName));
    if (!proc)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return proc;
}

BOOL WINAPI FreeLibrary(HMODULE module) {
    if (module == Kernel32Handle())
        return TRUE; // never loaded, never unloaded
    if (!module || dlclose(module) != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
    if (!moduleName)
        return static_cast<HMODULE>(dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD));
    if (strcasecmp(moduleName, "kernel32.dll") == 0 || strcasecmp(moduleName, "kernel32") == 0)
        return Kernel32Handle();
    if (void* loaded = qv70::win32::FindLoadedModule(moduleName))
        return static_cast<HMODULE>(loaded);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

namespace {

// The program's own path: /proc/self/exe.
std::optional<std::string> ProgramPath() {
    // Read one byte more than fits, to tell a path that fills the buffer
    // exactly from one that was cut.
    std::array<char, 4097> path{};
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || std::size_t(n) == path.size())
        return std::nullopt;
    return std::string(path.data(), std::size_t(n));
}

} // namespace

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    // A null buffer, a zero size and the kernel32 pseudo-handle all fail here; a null module means
    // the program itself.
    const auto found = !fileName || size == 0 || module == Kernel32Handle() ? std::nullopt
                       : module ? qv70::win32::LoadedModulePath(module)
                                : ProgramPath();
    if (!found) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const std::string& path = *found;
    const auto length = static_cast<DWORD>(path.size());
    // A length equal to size also truncates, since the terminator needs one more byte: a 10-byte
    // path in an 8-byte buffer copies 7 bytes plus the terminator and returns 8.
    if (length >= size) {
        std::memcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path.data(), length);
    fileName[length] = '\0';
    SetLastError(ERROR_SUCCESS);
    return length;
}

HANDLE WINAPI GetCurrentProcess() {
    return CurrentProcessHandle();
}

BOOL WINAPI IsWow64Process(HANDLE process, PBOOL wow64Process) {
    if (!process || !wow64Process)
        return FALSE;
    *wow64Process = FALSE;
    return TRUE;
}
