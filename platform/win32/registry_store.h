// The registry's persistent store inside the system root: HKEY_LOCAL_MACHINE
// only, kept as one sorted text file (registry.txt) so that tests can diff it.
//
//   [SYSTEM\CurrentControlSet\Services\QV70_USB]
//   "ImagePath"=expand_sz:"System32\\drivers\\QV70_USB.sys\x00"
//
// Key and value names are compared without regard to case and keep the case
// they were created with.  Value data are the bytes as stored (a string with
// or without its terminator), escaped: \\, \", \xHH for other bytes outside
// printable ASCII.  Every reader loads the whole file; a writer loads, changes
// and rewrites it (temporary file + rename) under an exclusive lock on
// registry.lock, so concurrent processes never see half a store.
#pragma once

#include "win32_types.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv70::win32 {

struct CaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

struct RegistryValue {
    std::string name;
    DWORD type = 0;
    std::string data;
};

struct RegistryKey {
    std::string path; // below HKEY_LOCAL_MACHINE, as created
    std::map<std::string, RegistryValue, CaseLess> values;
};

class RegistryStore {
public:
    // nullopt (with *error) for text that is not a store.
    static std::optional<RegistryStore> Parse(std::string_view text, std::string* error);
    std::string Text() const;

    const RegistryKey* Find(std::string_view path) const;
    RegistryKey* Find(std::string_view path);
    // The key, created with its missing parents.
    RegistryKey& Create(std::string_view path);
    // The key and everything below it; false when there was no such key.
    bool DeleteTree(std::string_view path);
    // Names of the direct subkeys, in store order.
    std::vector<std::string> SubkeyNames(std::string_view path) const;

private:
    std::map<std::string, RegistryKey, CaseLess> m_keys;
};

// The store of the current system root; nullopt when there is no root or the
// file cannot be read or parsed.  A root without a store file reads as empty.
std::optional<RegistryStore> ReadRegistry();

// Loads, applies `change` and saves under the lock.  `change` returns a Win32
// error code; the store is saved only for ERROR_SUCCESS.  Without a root:
// ERROR_FILE_NOT_FOUND; a store that cannot be read or written: ERROR_BADDB.
DWORD ChangeRegistry(const std::function<DWORD(RegistryStore&)>& change);
// The same on the store of a given root (installers that lay a root out).
DWORD ChangeRegistryAt(const std::string& root, const std::function<DWORD(RegistryStore&)>& change);

// "a\b\c" -> "a\b"; "" for a top-level name.
std::string ParentKeyPath(std::string_view path);
// Joins key paths with one backslash.
std::string JoinKeyPath(std::string_view parent, std::string_view child);

} // namespace qv70::win32
