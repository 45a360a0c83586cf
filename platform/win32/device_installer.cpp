// Class device sets and DIF_REMOVE over the system root's registry and this
// process's stand-in kernel.
#include "device_installer.h"

#include "call_result.h"
#include "installed_drivers.h"
#include "kernel_session.h"
#include "last_error.h"
#include "live_handles.h"
#include "nt_status_to_win32.h"
#include "registry_store.h"
#include "system_root.h"
#include "winerror.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using qv70::win32::JoinKeyPath;
using qv70::win32::RegistryKey;

// One instance of a set. `removed` is set once the instance's keys are deleted, so later calls
// through its record fail with ERROR_NO_SUCH_DEVINST while the element keeps its position.
struct DeviceElement {
    std::string instanceId;
    bool removed = false;
};

// A snapshot taken when the set is opened: the requested class and the matching instance ids. It
// is not refreshed when the registry changes later.
struct DeviceClassSet {
    GUID classGuid;
    std::vector<DeviceElement> devices;
};

// Maps an SPDRP code to the value name read from the device's Enum key; a code not listed in
// kProperties fails with ERROR_INVALID_REG_PROPERTY.
struct PropertyName {
    DWORD property;
    const char* valueName; // in the device's Enum key
};

constexpr std::array<PropertyName, 5> kProperties{{
    {SPDRP_HARDWAREID, "HardwareID"},
    {SPDRP_COMPATIBLEIDS, "CompatibleIDs"},
    {SPDRP_SERVICE, "Service"},
    {SPDRP_CLASSGUID, "ClassGUID"},
    {SPDRP_DRIVER, "Driver"},
}};

// Every open class set. OpenDeviceClassSet adds to it, and CloseDeviceClassSet takes the set out
// and deletes it.
qv70::win32::LiveHandles<DeviceClassSet> g_sets;

DeviceClassSet* FindSet(HDEVINFO handle) {
    return g_sets.Find(handle);
}

using qv70::win32::FailWithError;
using qv70::win32::SucceedClearingError;

// Upper-case braced form; e.g. GUID_DEVCLASS_USB gives "{36FC9E60-C465-11CF-8056-444553540000}",
// 38 characters plus the terminator, which fits in 40.
std::string GuidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// A string value up to its first terminator; nullopt when missing or empty.
std::optional<std::string> TextValue(const RegistryKey& key, const char* name) {
    auto found = key.values.find(name);
    if (found == key.values.end())
        return std::nullopt;
    // REG_SZ data carries its own terminator, so "X\0" gives "X"; data without a NUL is kept
    // whole, and for REG_MULTI_SZ only the first string is kept.
    const std::string text = found->second.data.substr(0, found->second.data.find('\0'));
    return text.empty() ? std::nullopt : std::optional(text);
}

// Instance ids ("USB\VID_1209&PID_0001\0") of the Enum instances of a class.
std::vector<std::string> InstancesOfClass(const qv70::win32::RegistryStore& store,
                                          const std::string& guidText) {
    std::vector<std::string> instances;
    const std::string enumKey = qv70::win32::kEnumKey;
    // Walks exactly three levels below Enum (enumerator, device, instance), so every id has three
    // parts; keys at other depths are never considered.
    for (const std::string& enumerator : store.SubkeyNames(enumKey))
        for (const std::string& device : store.SubkeyNames(JoinKeyPath(enumKey, enumerator)))
            for (const std::string& instance :
                 store.SubkeyNames(JoinKeyPath(enumKey, JoinKeyPath(enumerator, device)))) {
                const std::string id = enumerator + "\\" + device + "\\" + instance;
                const RegistryKey* key = store.Find(JoinKeyPath(enumKey, id));
                const auto classGuid = key ? TextValue(*key, "ClassGUID") : std::nullopt;
                // Compared ignoring case because GuidText always writes upper-case hex, and a
                // stored ClassGUID in lower case must still match.
                if (classGuid && strcasecmp(classGuid->c_str(), guidText.c_str()) == 0)
                    instances.push_back(id);
            }
    // Sorted so that the set's order, and with it every member index, follows the instance ids
    // whatever order SubkeyNames returns them in.
    std::sort(instances.begin(), instances.end());
    return instances;
}

// The element a record names (its position + 1 in Reserved), or null with the last error set.
DeviceElement* ElementOf(HDEVINFO handle, PSP_DEVINFO_DATA data) {
    DeviceClassSet* set = FindSet(handle);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Reserved is 0 in a record SetupDiEnumDeviceInfo never filled, so such a record is refused.
    // E.g. memberIndex 2 stored Reserved 3, which lands on devices[2].
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->Reserved == 0 ||
        data->Reserved > set->devices.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DeviceElement* element = &set->devices[data->Reserved - 1];
    // A removed element keeps its slot; failing here stops a second removal, or a property read of
    // keys already deleted.
    if (element->removed) {
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return nullptr;
    }
    return element;
}

std::string EnumKeyOf(const DeviceElement& element) {
    return JoinKeyPath(qv70::win32::kEnumKey, element.instanceId);
}

// A value of the device's Enum key; nullopt when the key or the value is missing.
std::optional<qv70::win32::RegistryValue> EnumValue(const DeviceElement& element, const char* name) {
    // Reads the store on every call, so a value changed after the set was opened is seen; a
    // missing system root gives nullopt, like a missing key.
    const auto store = qv70::win32::ReadRegistry();
    const RegistryKey* device = store ? store->Find(EnumKeyOf(element)) : nullptr;
    if (!device)
        return std::nullopt;
    const auto found = device->values.find(name);
    return found == device->values.end() ? std::nullopt : std::optional(found->second);
}

// "{class}\0000": one class key below Class, never Class itself or a path out of it.
bool IsDriverKeyName(const std::string& driver) {
    // E.g. "{c}\0000" passes, while "{c}", "\0000", "{c}\" and "{c}\0000\x" all fail.
    const size_t slash = driver.find('\\');
    return slash != std::string::npos && slash > 0 && slash + 1 < driver.size() &&
           driver.find('\\', slash + 1) == std::string::npos && driver.find("..") == std::string::npos;
}

DWORD DeleteInstanceKeys(const DeviceElement& element) {
    // The Driver value is read before DeleteTree because it lives in the Enum key being deleted;
    // lookup and both deletions run in the one callback.
    return qv70::win32::ChangeRegistry([&element](qv70::win32::RegistryStore& store) -> DWORD {
        const RegistryKey* device = store.Find(EnumKeyOf(element));
        if (!device)
            return ERROR_NO_SUCH_DEVINST;
        const auto driver = TextValue(*device, "Driver");
        store.DeleteTree(EnumKeyOf(element));
        // A Driver value that fails IsDriverKeyName is ignored: the Enum key is still deleted and
        // the call still succeeds.
        if (driver && IsDriverKeyName(*driver))
            store.DeleteTree(JoinKeyPath(qv70::win32::kClassKey, *driver));
        return ERROR_SUCCESS;
    });
}

BOOL RemoveDevice(DeviceElement& element) {
    // Ejecting first means a kernel veto returns before any key is touched, leaving the device
    // intact. An instance not plugged in goes straight to deletion.
    if (qv70::win32::KernelInstancePresent(element.instanceId)) {
        const auto status = qv70::win32::KernelEjectInstance(element.instanceId);
        if (status < 0)
            return FailWithError(RtlNtStatusToDosError(status));
    }
    const DWORD error = DeleteInstanceKeys(element);
    if (error != ERROR_SUCCESS)
        return FailWithError(error);
    // Marked only after the keys are gone, so a failed deletion leaves the element usable for
    // another try.
    element.removed = true;
    return SucceedClearingError();
}

} // namespace

// Without a system root the call fails before anything is allocated. With DIGCF_PRESENT, instances
// absent from this process's kernel are left out; no other flag bit is examined.
HDEVINFO qv70::win32::OpenDeviceClassSet(const GUID& classGuid, DWORD flags) {
    const auto store = ReadRegistry();
    if (!store) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto* set = new DeviceClassSet{classGuid, {}};
    for (const std::string& id : InstancesOfClass(*store, GuidText(classGuid)))
        if (!(flags & DIGCF_PRESENT) || KernelInstancePresent(id))
            set->devices.push_back(DeviceElement{id});
    // A class with no instances still yields a valid handle, whose enumeration stops at index 0
    // with ERROR_NO_MORE_ITEMS.
    SetLastError(ERROR_SUCCESS);
    return g_sets.Add(set);
}

// Returns false when Take yields no set; deleting null does nothing.
bool qv70::win32::CloseDeviceClassSet(HDEVINFO handle) {
    DeviceClassSet* set = g_sets.Take(handle);
    delete set;
    return set != nullptr;
}

// The checks run in order: handle, then record size, then index. Removed elements are still
// enumerated; only ElementOf rejects them.
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD memberIndex, PSP_DEVINFO_DATA data) {
    const DeviceClassSet* set = FindSet(handle);
    if (!set)
        return FailWithError(ERROR_INVALID_HANDLE);
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA))
        return FailWithError(ERROR_INVALID_USER_BUFFER);
    if (memberIndex >= set->devices.size())
        return FailWithError(ERROR_NO_MORE_ITEMS);
    data->ClassGuid = set->classGuid;
    // Both fields hold position + 1. Reserved is the number ElementOf decodes, and the + 1 keeps 0
    // free to mean an unfilled record.
    data->DevInst = memberIndex + 1;
    data->Reserved = ULONG_PTR(memberIndex) + 1;
    return SucceedClearingError();
}

HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD scope, DWORD /*hwProfile*/,
                                 DWORD keyType, REGSAM desired) {
    const HKEY failed = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
    const DeviceElement* element = ElementOf(handle, data);
    if (!element)
        return failed;
    // Only the global driver key exists here; DIREG_DEV or a config-specific scope fails after the
    // element itself has been checked.
    if (scope != DICS_FLAG_GLOBAL || keyType != DIREG_DRV) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return failed;
    }
    const auto store = qv70::win32::ReadRegistry();
    const RegistryKey* device = store ? store->Find(EnumKeyOf(*element)) : nullptr;
    const auto driver = device ? TextValue(*device, "Driver") : std::nullopt;
    HKEY key = nullptr;
    // Every failure to find or open the key, including a malformed Driver value, is reported as
    // ERROR_KEY_DOES_NOT_EXIST in place of RegOpenKeyExA's own code.
    if (!driver || !IsDriverKeyName(*driver) ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, JoinKeyPath(qv70::win32::kClassKey, *driver).c_str(), 0, desired,
                      &key) != ERROR_SUCCESS) {
        SetLastError(ERROR_KEY_DOES_NOT_EXIST);
        return failed;
    }
    SetLastError(ERROR_SUCCESS);
    return key;
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD property,
                                              PDWORD regType, BYTE* buffer, DWORD size, PDWORD requiredSize) {
    const DeviceElement* element = ElementOf(handle, data);
    if (!element)
        return FALSE;
    const auto name = std::find_if(kProperties.begin(), kProperties.end(),
                                   [property](const PropertyName& p) { return p.property == property; });
    if (name == kProperties.end())
        return FailWithError(ERROR_INVALID_REG_PROPERTY);
    // A null buffer with size 0 is a size query. It passes here and ends in
    // ERROR_INSUFFICIENT_BUFFER with *requiredSize set, unless the stored value is empty.
    if (!buffer && size)
        return FailWithError(ERROR_INVALID_PARAMETER);
    const auto value = EnumValue(*element, name->valueName);
    if (!value)
        return FailWithError(ERROR_INVALID_DATA);
    const std::string& bytes = value->data;
    if (requiredSize)
        *requiredSize = DWORD(bytes.size());
    if (regType)
        *regType = value->type;
    // Size and type are stored before this check, so the caller learns them even on failure; e.g.
    // a 23-byte value with size 16 fails, and *requiredSize is 23.
    if (size < bytes.size())
        return FailWithError(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, bytes.data(), bytes.size());
    return SucceedClearingError();
}

BOOL WINAPI SetupDiSetClassInstallParamsA(HDEVINFO handle, PSP_DEVINFO_DATA data,
                                          PSP_CLASSINSTALL_HEADER params, DWORD paramsSize) {
    if (!ElementOf(handle, data))
        return FALSE;
    // Only DIF_REMOVE parameters of exactly sizeof(SP_REMOVEDEVICE_PARAMS) are accepted, so the
    // cast below reads within the caller's block.
    if (!params || params->cbSize != sizeof(SP_CLASSINSTALL_HEADER) ||
        params->InstallFunction != DIF_REMOVE || paramsSize != sizeof(SP_REMOVEDEVICE_PARAMS))
        return FailWithError(ERROR_INVALID_PARAMETER);
    const auto* remove = reinterpret_cast<const SP_REMOVEDEVICE_PARAMS*>(params);
    if (remove->Scope != DI_REMOVEDEVICE_GLOBAL)
        return FailWithError(ERROR_INVALID_PARAMETER); // hardware profiles are not kept
    // Nothing is stored: SetupDiCallClassInstaller removes globally whether or not this was called
    // first.
    return SucceedClearingError();                     // global removal is the only kind there is
}

BOOL WINAPI SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO handle, PSP_DEVINFO_DATA data) {
    DeviceElement* element = ElementOf(handle, data);
    if (!element)
        return FALSE;
    // The element is checked before the function code, so a bad handle or a removed device reports
    // that error even for other functions.
    if (function != DIF_REMOVE)
        return FailWithError(ERROR_DI_DO_DEFAULT);
    return RemoveDevice(*element);
}
