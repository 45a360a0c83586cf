/*
 * Turns the kernel's interface-change callbacks into calls of a registered function, shaped like
 * the WM_DEVICECHANGE a window would get. Registering subscribes to one interface class and keeps
 * the subscription id together with a shared Recipient. Each event builds a variable-length
 * broadcast and calls the function under the Recipient's lock. Unregistering unsubscribes, then
 * clears the function under that lock: a delivery already running finishes first, and any later
 * one finds null. The shared pointer keeps the Recipient alive for a callback that still holds its
 * copy after the Registration is deleted.
 */
#include "device_notification.h"

#include "kernel_session.h"
#include "last_error.h"
#include "winerror.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The recipient of a registration; a delivery in flight holds the lock, so
// once the registration has ended its recipient is never called again.
struct Recipient {
    std::mutex lock;
    DeviceChangeRecipient* function = nullptr;
};

struct Registration {
    int subscription = 0;
    std::shared_ptr<Recipient> recipient;
};

// The broadcast of one interface path, built the platform's way: the fixed
// part followed by the name and its terminator.
void Deliver(Recipient& recipient, const GUID& interfaceClass, bool arrival, const std::string& path) {
    // Fixed header plus name plus terminator; e.g. a 30-character path needs offsetof + 31 bytes,
    // and dbcc_size reports that whole length.
    std::vector<std::byte> buffer(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + path.size() + 1);
    auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(buffer.data());
    broadcast->dbcc_size = DWORD(buffer.size());
    broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    broadcast->dbcc_reserved = 0;
    broadcast->dbcc_classguid = interfaceClass;
    std::memcpy(broadcast->dbcc_name, path.c_str(), path.size() + 1);
    // The broadcast is built before the lock is taken, so only the call itself is serialized, and
    // deliveries to one recipient never overlap.
    std::lock_guard guard(recipient.lock);
    if (recipient.function)
        (*recipient.function)(arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, *broadcast);
}

} // namespace

HDEVNOTIFY WINAPI RegisterDeviceNotificationA(DeviceChangeRecipient* recipient,
                                              const void* notificationFilter, DWORD flags) {
    const auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(notificationFilter);
    if (recipient == nullptr || !*recipient || filter == nullptr ||
        filter->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE || flags != DEVICE_NOTIFY_WINDOW_HANDLE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const GUID interfaceClass = filter->dbcc_classguid;
    auto target = std::make_shared<Recipient>();
    target->function = recipient;
    const int subscription = qv70::win32::SubscribeInterfaceChanges(
        interfaceClass, [target, interfaceClass](bool arrival, const std::string& path) {
            Deliver(*target, interfaceClass, arrival, path);
        });
    // The handle is this heap Registration; UnregisterDeviceNotification deletes it.
    return new Registration{subscription, std::move(target)};
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY handle) {
    auto* registration = static_cast<Registration*>(handle);
    if (registration == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    qv70::win32::UnsubscribeInterfaceChanges(registration->subscription);
    {
        std::lock_guard guard(registration->recipient->lock);
        registration->recipient->function = nullptr;
    }
    delete registration;
    return TRUE;
}
