// Deleting files and services over the platform's file, shell path and
// service manager calls.
#include "leftover_deletion.h"

#include "file_system.h"
#include "inf_catalogue.h"
#include "last_error.h"
#include "service_manager.h"
#include "shell_path.h"
#include "winerror.h"

#include <optional>

namespace drvsweep {
namespace {

// Combines into a MAX_PATH buffer; a failed combine gives nullopt rather than a partial path.
std::optional<std::string> Combine(const std::string& folder, const std::string& name) {
    char path[MAX_PATH] = {};
    if (!PathCombineA(path, folder.c_str(), name.c_str()))
        return std::nullopt;
    return std::string(path);
}

// Both errors mean the file is already absent, which the deletion counts as success.
bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Gone afterwards: a missing file counts as deleted; a read-only file loses
// the attribute first and gets it back when the delete fails.
bool DeleteInstalledFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // When the attributes cannot be read, only an absent file is success; any other error fails.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return IsMissing(GetLastError());
    const bool readOnly = attributes & FILE_ATTRIBUTE_READONLY;
    // The read-only attribute would make DeleteFileA fail, so it is cleared first.
    if (readOnly && !SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        return false;
    // A file that vanished between the calls also counts as deleted.
    if (DeleteFileA(path.c_str()) || IsMissing(GetLastError()))
        return true;
    if (readOnly)
        SetFileAttributesA(path.c_str(), attributes);
    return false;
}

bool DeleteInfAndPnf(const std::string& infFolder, const std::string& name) {
    const auto inf = Combine(infFolder, name);
    if (!inf)
        return false;
    // The PNF path is a copy of the INF path with its extension replaced, e.g. "...\oem3.inf"
    // becomes "...\oem3.pnf".
    char pnf[MAX_PATH] = {};
    // At most MAX_PATH - 1 bytes are copied, so the zeroed last byte stays the terminator.
    inf->copy(pnf, MAX_PATH - 1);
    // The INF is deleted first and the PNF is still tried when that fails; the result needs the
    // rename and both deletions.
    const bool infGone = DeleteInstalledFile(*inf);
    return PathRenameExtensionA(pnf, ".pnf") && DeleteInstalledFile(pnf) && infGone;
}

bool DeleteDriverFiles(const InstalledItems& items, const ItemsInUse& inUse, const std::string& windows) {
    // A refused image path already makes the result false, yet the other driver files are still
    // deleted.
    bool ok = !items.sysRefused;
    for (const std::string& sysPath : items.sysPaths) {
        if (inUse.sysPaths.count(sysPath))
            continue;
        const auto path = Combine(windows, sysPath);
        // ok stays last so one failure never skips the remaining files.
        ok = path && DeleteInstalledFile(*path) && ok;
    }
    return ok;
}

bool DeleteInfFiles(const InstalledItems& items, const ItemsInUse& inUse, const std::string& windows) {
    // The INF folder is "inf" under the Windows folder.
    const auto infFolder = Combine(windows, "inf");
    if (!infFolder)
        return false;
    InfCatalogue catalogue = InfCatalogue::Build(*infFolder);
    // An INF still in use keeps its package installed, copies included.
    std::set<std::string> names;
    // Each collected INF not in use is added with its identical oemN.inf copies; the set drops
    // duplicates when two INFs share copies.
    for (const std::string& name : items.infNames) {
        if (inUse.infNames.count(name))
            continue;
        names.insert(name);
        if (const auto copies = catalogue.IdenticalCopies(name))
            names.insert(copies->begin(), copies->end());
    }
    bool ok = !items.infRefused;
    // A copy may itself be used by a remaining instance, so every name is checked again before
    // deleting.
    for (const std::string& name : names)
        if (!inUse.infNames.count(name))
            ok = DeleteInfAndPnf(*infFolder, name) && ok;
    return ok;
}

// A service that no longer exists counts as deleted (a second run).
bool DeleteServices(const InstalledItems& items, const ItemsInUse& inUse) {
    // With no service collected, no service manager connection is opened.
    if (items.serviceNames.empty())
        return true;
    const SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return false;
    bool ok = true;
    for (const std::string& name : items.serviceNames) {
        if (inUse.UsesService(name))
            continue;
        const SC_HANDLE service = OpenServiceA(manager, name.c_str(), DELETE);
        if (!service) {
            // Any error other than a missing service ends the loop with a false result.
            ok = GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
            if (!ok)
                break;
            continue;
        }
        // DeleteService only marks the service for deletion; the handle is closed either way.
        ok = DeleteService(service) && ok;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return ok;
}

} // namespace

bool DeleteLeftovers(const InstalledItems& items, const ItemsInUse& inUse,
                     const std::string& windowsDirectory) {
    // The && chain runs the steps in order and stops at the first failure, so a driver-file
    // failure leaves INFs and services in place.
    return DeleteDriverFiles(items, inUse, windowsDirectory) &&
           DeleteInfFiles(items, inUse, windowsDirectory) && DeleteServices(items, inUse);
}

} // namespace drvsweep
