// Registered device interfaces, their state, and arrival/removal listeners.
#include "device_interface.h"

#include "device_object_extension.h"
#include "guid_text.h"
#include "nt_status.h"
#include "rtl_string.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace {

// One registered interface, stored in Interfaces() under its upper-cased link. The entry outlives
// its device: removal clears pdo and enabled, and registering the same link again reuses the entry
// with the new device and sequence.
struct InterfaceEntry {
    std::u16string name; // as registered
    GUID interfaceClass;
    PDEVICE_OBJECT pdo;
    // Copied from the device's PlugSequence at registration; NtQueryPresentInterfaces orders its
    // result by it.
    ULONG sequence;
    // Set only by IoSetDeviceInterfaceState. Being enabled is not enough to be present: the device
    // must also be in StartedDevices().
    bool enabled;
};

// Guards the interface map, the started set, the listener map and the subscription counter.
// Listeners are called only after it is released.
std::mutex g_interfaceLock;
std::map<std::u16string, InterfaceEntry>& Interfaces() {
    // Allocated once and never destroyed, so the map stays usable even during static destruction.
    static auto* interfaces = new std::map<std::u16string, InterfaceEntry>();
    return *interfaces;
}
// Physical device objects whose stack has started: an enabled interface arrives only then.
std::set<PDEVICE_OBJECT>& StartedDevices() {
    static auto* started = new std::set<PDEVICE_OBJECT>();
    return *started;
}

// Called with g_interfaceLock held.
bool IsPresent(const InterfaceEntry& entry) {
    return entry.enabled && StartedDevices().count(entry.pdo) != 0;
}
std::map<int, NtInterfaceListener>& Listeners() {
    static auto* listeners = new std::map<int, NtInterfaceListener>();
    return *listeners;
}
// Subscription ids start at 1 and are never handed out twice.
int g_nextSubscription = 1;

// Copies each char into one UTF-16 unit, with no decoding.
std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Only ASCII a to z are folded; every other unit compares as it is.
char16_t Upcase(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// Link names compare without regard to case, as object names do.
std::u16string Key(const std::u16string& name) {
    std::u16string key = name;
    std::transform(key.begin(), key.end(), key.begin(), Upcase);
    return key;
}

// Length counts bytes, so it is halved into UTF-16 units. A null Buffer reads as an empty string.
std::u16string FromUnicode(const UNICODE_STRING& s) {
    return std::u16string(s.Buffer ? s.Buffer : u"", s.Length / sizeof(WCHAR));
}

// Copies the listeners under the lock and calls them after releasing it, so a listener may
// subscribe, unsubscribe or change interface state without deadlocking on g_interfaceLock.
void Notify(const GUID& interfaceClass, bool arrival, const std::u16string& link) {
    std::vector<NtInterfaceListener> listeners;
    {
        std::lock_guard<std::mutex> guard(g_interfaceLock);
        for (auto& [id, listener] : Listeners())
            listeners.push_back(listener);
    }
    for (auto& listener : listeners)
        listener(interfaceClass, arrival, link);
}

} // namespace

// Builds the link from the instance id and the class GUID and records it disabled. A copy goes
// back in symbolicLinkName. The interface is present only once it is enabled and its device has
// started.
NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* physicalDeviceObject, const GUID* interfaceClassGuid,
                                   PUNICODE_STRING referenceString, PUNICODE_STRING symbolicLinkName) {
    DEVOBJ_EXTENSION* extension = physicalDeviceObject->DeviceObjectExtension;
    if (extension->InstanceId.empty())
        return STATUS_INVALID_DEVICE_REQUEST; // only physical device objects have interfaces
    // Appended piece by piece: GCC 12 misreads a chain of + on u16string at -O3 (-Wrestrict).
    std::u16string link = u"\\??\\";
    link += extension->InstanceId;
    link += u"#";
    link += Widen(GuidToText(*interfaceClassGuid));
    std::replace(link.begin() + 4, link.end(), u'\\', u'#');
    // Appended after the replacement, so the reference string keeps its backslash separator. An
    // empty reference string adds nothing.
    if (referenceString && referenceString->Length)
        link.append(u"\\").append(FromUnicode(*referenceString));
    {
        std::lock_guard<std::mutex> guard(g_interfaceLock);
        // Registering a link that already exists (compared without case) keeps its enabled flag
        // and stored spelling. It only moves the entry to the new device and plug sequence.
        auto [entry, added] = Interfaces().try_emplace(
            Key(link),
            InterfaceEntry{link, *interfaceClassGuid, physicalDeviceObject, extension->PlugSequence, false});
        if (!added) {
            entry->second.pdo = physicalDeviceObject;
            entry->second.sequence = extension->PlugSequence;
        }
    }
    // The caller frees the copy. The noinline declaration keeps __builtin_return_address(0)
    // pointing at the code that called IoRegisterDeviceInterface.
    return NtAllocateUnicodeString(symbolicLinkName, link.data(), link.size(), __builtin_return_address(0));
}

// Notifies only when presence changes, that is, when the device has already started. Enabling
// before start just sets the flag; the arrival then comes from NtDeviceInterfacesStarted.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable) {
    std::u16string link = FromUnicode(*symbolicLinkName);
    GUID interfaceClass;
    bool wasPresent, present;
    {
        std::lock_guard<std::mutex> guard(g_interfaceLock);
        auto found = Interfaces().find(Key(link));
        if (found == Interfaces().end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        // Repeating the current state is not an error and never notifies. Enabling twice gives
        // STATUS_OBJECT_NAME_EXISTS; disabling twice gives STATUS_SUCCESS.
        if (found->second.enabled == static_cast<bool>(enable))
            return enable ? STATUS_OBJECT_NAME_EXISTS : STATUS_SUCCESS;
        wasPresent = IsPresent(found->second);
        found->second.enabled = enable;
        present = IsPresent(found->second);
        interfaceClass = found->second.interfaceClass;
        // Uses the registered spelling, so listeners see the same name as queries whatever case
        // the caller used.
        link = found->second.name;
    }
    if (present != wasPresent)
        Notify(interfaceClass, present, link);
    return STATUS_SUCCESS;
}

// Sorts by plug sequence, then by link text, so earlier devices list first and a device's several
// interfaces keep a fixed order. For example, sequences 3 and 1 list the 1 first.
std::vector<std::u16string> NtQueryPresentInterfaces(const GUID& interfaceClass) {
    struct Present {
        ULONG sequence;
        std::u16string link;
    };
    std::vector<Present> present;
    {
        std::lock_guard<std::mutex> guard(g_interfaceLock);
        for (const auto& [key, entry] : Interfaces())
            if (IsPresent(entry) && entry.interfaceClass == interfaceClass)
                present.push_back({entry.sequence, entry.name});
    }
    std::sort(present.begin(), present.end(), [](const Present& a, const Present& b) {
        return a.sequence != b.sequence ? a.sequence < b.sequence : a.link < b.link;
    });
    std::vector<std::u16string> links;
    for (auto& p : present)
        links.push_back(std::move(p.link));
    return links;
}

// Null both for an unknown link and for one that is not present: disabled, device not started, or
// device removed.
DEVICE_OBJECT* NtInterfaceDevice(const std::u16string& symbolicLinkName) {
    std::lock_guard<std::mutex> guard(g_interfaceLock);
    auto found = Interfaces().find(Key(symbolicLinkName));
    return found != Interfaces().end() && IsPresent(found->second) ? found->second.pdo : nullptr;
}

DEVICE_OBJECT* NtFindInterfaceForPath(const std::u16string& path, size_t* matched) {
    std::u16string key = Key(path);
    std::lock_guard<std::mutex> guard(g_interfaceLock);
    for (const auto& [link, entry] : Interfaces()) {
        if (!IsPresent(entry) || key.compare(0, link.size(), link) != 0)
            continue;
        if (key.size() == link.size() || key[link.size()] == u'\\') {
            *matched = link.size();
            return entry.pdo;
        }
    }
    return nullptr;
}

// The new listener can be called right after this returns, on whichever thread changes an
// interface's state.
int NtSubscribeInterfaceChange(NtInterfaceListener listener) {
    std::lock_guard<std::mutex> guard(g_interfaceLock);
    int id = g_nextSubscription++;
    Listeners()[id] = std::move(listener);
    return id;
}

void NtUnsubscribeInterfaceChange(int subscription) {
    std::lock_guard<std::mutex> guard(g_interfaceLock);
    Listeners().erase(subscription);
}

// Used at removal. Every entry of the device is disabled and detached, and the device leaves the
// started set. Removal is notified only for entries that were present, and only after the lock is
// released.
void NtDisableDeviceInterfaces(DEVICE_OBJECT* physicalDeviceObject) {
    std::vector<std::pair<GUID, std::u16string>> disabled;
    {
        std::lock_guard<std::mutex> guard(g_interfaceLock);
        for (auto& [key, entry] : Interfaces()) {
            if (entry.pdo != physicalDeviceObject)
                continue;
            if (IsPresent(entry))
                disabled.emplace_back(entry.interfaceClass, entry.name);
            entry.enabled = false;
            // With pdo cleared, NtInterfaceDevice and NtFindInterfaceForPath can no longer return
            // this device. A later registration sets pdo again.
            entry.pdo = nullptr;
        }
        StartedDevices().erase(physicalDeviceObject);
    }
    for (auto& [interfaceClass, link] : disabled)
        Notify(interfaceClass, false, link);
}

// Only the first call for a device reports arrivals; a repeat call returns at once because the
// device is already in the set.
void NtDeviceInterfacesStarted(DEVICE_OBJECT* physicalDeviceObject) {
    std::vector<std::pair<GUID, std::u16string>> arrived;
    {
        std::lock_guard<std::mutex> guard(g_interfaceLock);
        if (!StartedDevices().insert(physicalDeviceObject).second)
            return;
        for (const auto& [key, entry] : Interfaces())
            if (entry.pdo == physicalDeviceObject && entry.enabled)
                arrived.emplace_back(entry.interfaceClass, entry.name);
    }
    for (auto& [interfaceClass, link] : arrived)
        Notify(interfaceClass, true, link);
}
