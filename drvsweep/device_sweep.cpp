// The class list walk over SetupAPI, the registry and the class installer.
#include "device_sweep.h"

#include "device_values.h"
#include "installed_names.h"
#include "last_error.h"
#include "winerror.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

namespace drvsweep {
namespace {

// Calls visit(set, device, driverKey) for each element at the positions the
// options allow; false (error) when enumeration fails or a driver key cannot
// be opened.  nullopt when there is no list.
std::optional<bool> ForEachDevice(const std::set<int>& positions,
                                  const std::function<void(HDEVINFO, SP_DEVINFO_DATA&, HKEY)>& visit) {
    const HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_USB, nullptr, nullptr, DIGCF_PROFILE);
    if (set == INVALID_HANDLE_VALUE)
        return std::nullopt;
    bool ok = true;
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(set, i, &device)) {
            ok = ok && GetLastError() == ERROR_NO_MORE_ITEMS;
            break;
        }
        if (!positions.empty() && !positions.count(int(i)))
            continue;
        const HKEY driverKey = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
        if (driverKey == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
            ok = false;
            continue;
        }
        visit(set, device, driverKey);
        RegCloseKey(driverKey);
    }
    SetupDiDestroyDeviceInfoList(set);
    return ok;
}

bool Matches(HKEY driverKey, const std::string& compatId) {
    const auto matchingId = ReadKeyString(driverKey, "MatchingDeviceId");
    return matchingId && matchingId->find(compatId) != std::string::npos;
}

// The service and driver file of a third-party device, as the options ask.
void CollectService(const std::string& service, const SweepOptions& options,
                    const std::string& windowsDirectory, InstalledItems& items) {
    if (IsWinUsbService(service))
        return;
    if (options.bDeleteService)
        items.serviceNames.insert(service);
    if (!options.bDeleteSys)
        return;
    const auto imagePath = ReadServiceImagePath(service);
    const auto sysPath = imagePath ? DriverFileOfImagePath(*imagePath, windowsDirectory) : std::nullopt;
    if (sysPath)
        items.sysPaths.insert(*sysPath);
    else if (imagePath)
        items.sysRefused = true;
}

// Only a third-party driver's own items: its InfPath must be "oemN.inf".
InstalledItems ItemsOfDevice(HDEVINFO set, SP_DEVINFO_DATA& device, HKEY driverKey,
                             const SweepOptions& options, const std::string& windowsDirectory) {
    InstalledItems items;
    const auto infPath = ReadKeyString(driverKey, "InfPath");
    if (!infPath)
        return items;
    if (IsMalformedInfPath(*infPath)) {
        items.infRefused = options.bDeleteInf;
        return items;
    }
    if (!IsThirdPartyInfName(*infPath))
        return items; // an in-box driver's items belong to the system
    if (const auto service = ReadServiceProperty(set, &device))
        CollectService(*service, options, windowsDirectory, items);
    if (options.bDeleteInf)
        items.infNames.insert(LowerCase(*infPath));
    return items;
}

bool RemoveDevice(HDEVINFO set, SP_DEVINFO_DATA& device) {
    SP_REMOVEDEVICE_PARAMS params{};
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
    params.Scope = DI_REMOVEDEVICE_GLOBAL;
    return SetupDiSetClassInstallParamsA(set, &device, &params.ClassInstallHeader, sizeof params) &&
           SetupDiCallClassInstaller(DIF_REMOVE, set, &device);
}

} // namespace

std::optional<SweepWalk> RemoveMatchingDevices(const SweepOptions& options,
                                               const std::string& windowsDirectory) {
    SweepWalk walk;
    const auto ok =
        ForEachDevice(options.setInstances, [&](HDEVINFO set, SP_DEVINFO_DATA& device, HKEY driverKey) {
            if (!Matches(driverKey, options.strCompatId))
                return;
            const InstalledItems items = ItemsOfDevice(set, device, driverKey, options, windowsDirectory);
            if (RemoveDevice(set, device))
                walk.collected.Merge(items);
            else
                walk.errorRecorded = true; // still installed: its items stay too
        });
    if (!ok)
        return std::nullopt;
    walk.errorRecorded = walk.errorRecorded || !*ok;
    return walk;
}

std::optional<ItemsInUse> ItemsOfRemainingInstances(const std::string& windowsDirectory) {
    ItemsInUse inUse;
    // Every instance counts, whatever its driver: an unreadable key only
    // hides what it would have protected, so it makes the answer unusable.
    const auto ok = ForEachDevice({}, [&](HDEVINFO set, SP_DEVINFO_DATA& device, HKEY driverKey) {
        if (const auto infPath = ReadKeyString(driverKey, "InfPath"))
            inUse.infNames.insert(LowerCase(*infPath));
        const auto service = ReadServiceProperty(set, &device);
        if (!service)
            return;
        inUse.serviceNames.insert(LowerCase(*service));
        const auto imagePath = ReadServiceImagePath(*service);
        if (const auto sysPath =
                imagePath ? DriverFileOfImagePath(*imagePath, windowsDirectory) : std::nullopt)
            inUse.sysPaths.insert(*sysPath);
    });
    if (!ok || !*ok)
        return std::nullopt;
    return inUse;
}

} // namespace drvsweep
