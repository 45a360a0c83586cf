// The stand-in system root: a folder on disk, named by QV70_SYSTEM_ROOT, that
// holds what a system keeps installed (the registry store, the Windows folder
// with its inf and System32\drivers folders).  Without the variable there is
// no installed state: registry, service manager and ordinary-file calls fail
// and the kernel registers its drivers in memory.
//
// Platform paths ("C:\WINDOWS\inf\oem3.inf") map into the root, letter case
// ignored per component as the platform's file system does.  Mutating file
// calls are written to a journal inside the root, so tests can see every
// attempt, refused or not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv70::win32 {

constexpr char kSystemRootVariable[] = "QV70_SYSTEM_ROOT";
// The platform's Windows folder, mapped to <root>/Windows.
constexpr char kWindowsDirectory[] = "C:\\WINDOWS";

// The root folder, or nullopt when the variable is unset or empty.
std::optional<std::string> SystemRootFolder();

// Files of the root itself (outside the platform's C: drive).
std::string RegistryStoreFile(const std::string& root);
std::string RegistryLockFile(const std::string& root);
std::string FileJournalFile(const std::string& root);

// The host path of a platform path on drive C: ("C:\..." or "\??\C:\...",
// either separator).  nullopt without a root, for another drive, a relative
// path, or a ".." component (nothing may leave the root).  Each existing
// component is found without regard to case; the rest are kept as given.
std::optional<std::string> MapPlatformPath(std::string_view platformPath);

// Appends one line "CALL<TAB>platform path<TAB>host path or -<TAB>error code"
// to the root's journal.
void JournalFileCall(std::string_view call, std::string_view platformPath,
                     const std::optional<std::string>& hostPath, unsigned long error);

} // namespace qv70::win32
