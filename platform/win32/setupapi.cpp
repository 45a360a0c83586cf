// Device information sets over the stand-in kernel's device interfaces.
#include "setupapi.h"

#include "device_installer.h"
#include "kernel_session.h"
#include "last_error.h"
#include "winerror.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// A set is the list of interface paths taken when it is made. A member index is the position in
// paths.
struct DeviceInfoSet {
    GUID interfaceClass;
    std::vector<std::string> paths;
};

// Live sets, so that a stale or foreign handle is refused instead of read.
std::mutex g_setsLock;
std::set<DeviceInfoSet*> g_sets;

DeviceInfoSet* FindSet(HDEVINFO handle) {
    std::lock_guard guard(g_setsLock);
    // The handle is only compared against g_sets here; it is not dereferenced unless it is found
    // there.
    auto* set = static_cast<DeviceInfoSet*>(handle);
    return g_sets.count(set) ? set : nullptr;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The member an interface record names: its index + 1, kept in Reserved.
const std::string* MemberPath(const DeviceInfoSet& set, const SP_DEVICE_INTERFACE_DATA& data) {
    // Reserved is 0 in a record SetupDiEnumDeviceInterfaces never filled. For example, memberIndex
    // 2 is stored as 3 and reads back paths[2]. A Reserved from a larger set falls out of range
    // and gives null.
    if (data.Reserved == 0 || data.Reserved > set.paths.size())
        return nullptr;
    return &set.paths[data.Reserved - 1];
}

} // namespace

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags) {
    // A plain class GUID query, with neither DIGCF_DEVICEINTERFACE nor DIGCF_ALLCLASSES, goes to
    // the installer's setup-class sets. Those handles are not in g_sets, which is why
    // SetupDiDestroyDeviceInfoList offers each handle to CloseDeviceClassSet first.
    if (classGuid && !enumerator && !parent && !(flags & (DIGCF_DEVICEINTERFACE | DIGCF_ALLCLASSES)))
        return qv70::win32::OpenDeviceClassSet(*classGuid, flags); // installed instances (device_installer.h)
    // Whatever is left must be a single-class interface query with no enumerator and no parent.
    if (!classGuid || enumerator || parent || !(flags & DIGCF_DEVICEINTERFACE) ||
        (flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Only present interfaces exist in the stand-in, with or without DIGCF_PRESENT.
    auto* set = new DeviceInfoSet{*classGuid, qv70::win32::PresentInterfacePaths(*classGuid)};
    std::lock_guard guard(g_setsLock);
    g_sets.insert(set);
    SetLastError(ERROR_SUCCESS);
    // The set's own address is the handle.
    return set;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA deviceInfoData,
                                        const GUID* classGuid, DWORD memberIndex,
                                        PSP_DEVICE_INTERFACE_DATA interfaceData) {
    const DeviceInfoSet* set = FindSet(handle);
    if (!set)
        return Fail(ERROR_INVALID_HANDLE);
    if (deviceInfoData || !classGuid || !interfaceData)
        return Fail(ERROR_INVALID_PARAMETER);
    if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    // A GUID other than the set's class ends the enumeration the same way running past the last
    // member does. Callers count memberIndex up from 0 until ERROR_NO_MORE_ITEMS.
    if (*classGuid != set->interfaceClass || memberIndex >= set->paths.size())
        return Fail(ERROR_NO_MORE_ITEMS);
    interfaceData->InterfaceClassGuid = set->interfaceClass;
    interfaceData->Flags = SPINT_ACTIVE;
    // The +1 keeps 0 free to mean "not filled", which MemberPath rejects.
    interfaceData->Reserved = ULONG_PTR(memberIndex) + 1;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                             PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfoData) {
    const DeviceInfoSet* set = FindSet(handle);
    if (!set)
        return Fail(ERROR_INVALID_HANDLE);
    // A null detail is allowed only with size 0; that is the sizing call.
    if (!interfaceData || deviceInfoData || (!detail && detailSize != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    const std::string* path = MemberPath(*set, *interfaceData);
    if (!path)
        return Fail(ERROR_INVALID_PARAMETER);
    // DevicePath sits at offset 4, after the DWORD. A 10-character path therefore needs 4 + 10 + 1
    // = 15 bytes, while cbSize must hold sizeof, which is 8.
    const DWORD needed = DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path->size() + 1);
    // requiredSize is written before any buffer check, so both the sizing call and a too-small
    // buffer report the size.
    if (requiredSize)
        *requiredSize = needed;
    if (!detail)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (detailSize < needed)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    // The copy includes the terminator, which needed counted.
    std::memcpy(detail->DevicePath, path->c_str(), path->size() + 1);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    // Installer sets are tried first. Only a handle that is not one of them is looked up in
    // g_sets.
    if (qv70::win32::CloseDeviceClassSet(handle)) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    DeviceInfoSet* set = nullptr;
    {
        std::lock_guard guard(g_setsLock);
        auto found = g_sets.find(static_cast<DeviceInfoSet*>(handle));
        if (found == g_sets.end())
            return Fail(ERROR_INVALID_HANDLE);
        // The set is unlinked under the lock and deleted after it is released.
        set = *found;
        g_sets.erase(found);
    }
    delete set;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
