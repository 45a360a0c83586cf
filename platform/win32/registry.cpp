// Registry calls over the system root's store.
#include "registry.h"

#include "live_handles.h"
#include "registry_store.h"
#include "winerror.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// State behind a key handle: the key's path below HKEY_LOCAL_MACHINE, owned through g_keys from
// NewHandle until RegCloseKey deletes it.
struct OpenKey {
    std::string path;
};

qv70::win32::LiveHandles<OpenKey> g_keys;

// The path a handle names; nullopt for a handle that is no key.
std::optional<std::string> PathOf(HKEY key) {
    // The root of the store has the empty path and needs no entry in g_keys.
    if (key == HKEY_LOCAL_MACHINE)
        return std::string();
    const OpenKey* open = g_keys.Find(key);
    if (!open)
        return std::nullopt;
    return open->path;
}

// Key names as callers write them: no leading, trailing or doubled separators.
std::string CleanSubKey(LPCSTR subKey) {
    std::string clean;
    for (const char* c = subKey ? subKey : ""; *c; ++c) {
        // A backslash is dropped when nothing precedes it or the last kept character is one, so
        // "\a\\b\" becomes "a\b" once the trailing one is removed below.
        if (*c == '\\' && (clean.empty() || clean.back() == '\\'))
            continue;
        clean += *c;
    }
    if (!clean.empty() && clean.back() == '\\')
        clean.pop_back();
    return clean;
}

HKEY NewHandle(std::string path) {
    return reinterpret_cast<HKEY>(g_keys.Add(new OpenKey{std::move(path)}));
}

LONG OpenPath(HKEY key, LPCSTR subKey, PHKEY result, bool create, LPDWORD disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const auto parent = PathOf(key);
    if (!parent)
        return ERROR_INVALID_HANDLE;
    // The child's name is appended to the parent's path with one backslash: HKEY_LOCAL_MACHINE
    // with "SYSTEM\Setup" gives "SYSTEM\Setup".
    const std::string path = qv70::win32::JoinKeyPath(*parent, CleanSubKey(subKey));
    if (std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20; }))
        return ERROR_BADKEY; // the store keeps one key name per line
    if (create) {
        bool existed = false;
        // Existence is checked inside the locked change, so the disposition reflects the very
        // store the create was applied to.
        const DWORD error = qv70::win32::ChangeRegistry([&](qv70::win32::RegistryStore& store) -> DWORD {
            existed = store.Find(path) != nullptr;
            store.Create(path);
            return ERROR_SUCCESS;
        });
        if (error != ERROR_SUCCESS)
            return LONG(error);
        if (disposition)
            *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    } else {
        // Opening reads without the lock; the store file is only replaced whole by rename, so a
        // reader sees either the old or the new store.
        const auto store = qv70::win32::ReadRegistry();
        if (!store || !store->Find(path))
            return ERROR_FILE_NOT_FOUND;
    }
    *result = NewHandle(path);
    return ERROR_SUCCESS;
}

} // namespace

LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD /*options*/, REGSAM /*desired*/, PHKEY result) {
    return OpenPath(key, subKey, result, false, nullptr);
}

LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD /*reserved*/, LPSTR /*keyClass*/,
                            DWORD /*options*/, REGSAM /*desired*/, LPSECURITY_ATTRIBUTES /*security*/,
                            PHKEY result, LPDWORD disposition) {
    return OpenPath(key, subKey, result, true, disposition);
}

LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD dataSize) {
    if (reserved || (data && !dataSize))
        return ERROR_INVALID_PARAMETER;
    const auto path = PathOf(key);
    if (!path)
        return ERROR_INVALID_HANDLE;
    const auto store = qv70::win32::ReadRegistry();
    if (!store)
        return ERROR_FILE_NOT_FOUND;
    const qv70::win32::RegistryKey* found = store->Find(*path);
    if (!found)
        return ERROR_KEY_DELETED;
    // A null value name reads the unnamed value, kept under the empty name; lookup ignores letter
    // case.
    auto value = found->values.find(valueName ? valueName : "");
    if (value == found->values.end())
        return ERROR_FILE_NOT_FOUND;
    const std::string& bytes = value->second.data;
    // The type is reported before any size check, so it is filled in even when ERROR_MORE_DATA
    // follows.
    if (type)
        *type = value->second.type;
    if (!dataSize)
        return ERROR_SUCCESS;
    const DWORD room = *dataSize;
    *dataSize = DWORD(bytes.size());
    if (!data)
        return ERROR_SUCCESS;
    // *dataSize already holds the needed size: with 6 stored bytes and room for 4, the call
    // returns ERROR_MORE_DATA, leaves 6 there and copies nothing.
    if (room < bytes.size())
        return ERROR_MORE_DATA;
    std::memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                           DWORD dataSize) {
    if (!data && dataSize)
        return ERROR_INVALID_PARAMETER;
    const auto path = PathOf(key);
    if (!path)
        return ERROR_INVALID_HANDLE;
    const std::string name = valueName ? valueName : "";
    // The bytes are kept exactly, so a string carries a terminator only if dataSize counts it.
    const std::string bytes(reinterpret_cast<const char*>(data), dataSize);
    return LONG(qv70::win32::ChangeRegistry([&](qv70::win32::RegistryStore& store) -> DWORD {
        qv70::win32::RegistryKey* found = store.Find(*path);
        if (!found)
            return ERROR_KEY_DELETED;
        // An existing value of the same name in any letter case is replaced whole, type included.
        found->values[name] = qv70::win32::RegistryValue{name, type, bytes};
        return ERROR_SUCCESS;
    }));
}

LONG WINAPI RegDeleteTreeA(HKEY key, LPCSTR subKey) {
    const auto parent = PathOf(key);
    if (!parent)
        return ERROR_INVALID_HANDLE;
    const std::string path = qv70::win32::JoinKeyPath(*parent, CleanSubKey(subKey));
    if (path.empty())
        return ERROR_ACCESS_DENIED; // never the whole hive
    return LONG(qv70::win32::ChangeRegistry([&](qv70::win32::RegistryStore& store) -> DWORD {
        return store.DeleteTree(path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }));
}

LONG WINAPI RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    // Take hands back the OpenKey that NewHandle created; a null result means the handle names no
    // open key.
    OpenKey* open = g_keys.Take(key);
    if (!open)
        return ERROR_INVALID_HANDLE;
    delete open;
    return ERROR_SUCCESS;
}
