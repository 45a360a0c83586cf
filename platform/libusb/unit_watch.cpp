// Unit devices arriving and leaving: libusb's hotplug, or a periodic look.
#include "unit_watch.h"

#include "exit_gate.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace qv70::usbhost {
namespace {

// How long the watch waits in libusb for events before it looks at its queue:
// callbacks heard by a port's thread wait at most this long.
constexpr long kEventSliceUs = 100'000;
constexpr auto kRescanPeriod = std::chrono::seconds(1);

// QV70_USB_WATCH=look takes the periodic look even where hotplug works: the
// way to try what machines without it do.
bool LookAsked() {
    const char* watch = std::getenv("QV70_USB_WATCH");
    return watch && std::string_view(watch) == "look";
}

class UnitWatch {
public:
    UnitWatch(libusb_context* context, UnitIds ids, UnitWatchHandlers handlers)
        : m_context(context), m_ids(ids), m_handlers(std::move(handlers)) {}

    bool Start() {
        m_hotplug = !LookAsked() && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) && RegisterHotplug();
        if (!m_hotplug)
            m_seen = UnitDevices(); // what start-up has just plugged: the first look's baseline
        std::thread([this] { Run(); }).detach();
        return m_hotplug;
    }

private:
    struct Event {
        libusb_device* device; // a reference of the queue's own
        bool arrived;
    };

    static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                     void* self) {
        static_cast<UnitWatch*>(self)->Queue(device, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
        return 0; // keep the callback
    }

    bool RegisterHotplug() {
        const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
        libusb_hotplug_callback_handle handle = 0;
        return libusb_hotplug_register_callback(m_context, events, LIBUSB_HOTPLUG_ENUMERATE, m_ids.vendorId,
                                                m_ids.productId, LIBUSB_HOTPLUG_MATCH_ANY,
                                                &UnitWatch::OnHotplug, this, &handle) == LIBUSB_SUCCESS;
    }

    void Queue(libusb_device* device, bool arrived) {
        std::lock_guard guard(m_lock);
        m_events.push_back(Event{libusb_ref_device(device), arrived});
    }

    void Run() {
        for (;;) {
            if (m_hotplug) {
                timeval slice{0, kEventSliceUs};
                libusb_handle_events_timeout_completed(m_context, &slice, nullptr);
            } else {
                std::this_thread::sleep_for(kRescanPeriod);
                // libusb drops a device it heard has left from its list only
                // while handling events.
                timeval none{0, 0};
                libusb_handle_events_timeout_completed(m_context, &none, nullptr);
                Rescan();
            }
            Deliver();
        }
    }

    void Deliver() {
        for (;;) {
            Event event{};
            {
                std::lock_guard guard(m_lock);
                if (m_events.empty())
                    return;
                event = m_events.front();
                m_events.pop_front();
            }
            if (const ExitGatePass pass; pass.Entered())
                (event.arrived ? m_handlers.arrived : m_handlers.left)(event.device);
            libusb_unref_device(event.device);
        }
    }

    // The devices with the unit's ids now, each referenced.
    std::vector<libusb_device*> UnitDevices() {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(m_context, &list);
        std::vector<libusb_device*> devices;
        for (ssize_t i = 0; i < count; ++i)
            if (DeviceHasIds(list[i], m_ids))
                devices.push_back(libusb_ref_device(list[i]));
        if (list)
            libusb_free_device_list(list, 1);
        return devices;
    }

    // Without hotplug: what changed since the last look.
    void Rescan() {
        std::vector<libusb_device*> now = UnitDevices();
        for (libusb_device* device : m_seen)
            if (std::find(now.begin(), now.end(), device) == now.end())
                Queue(device, false);
        for (libusb_device* device : now)
            if (std::find(m_seen.begin(), m_seen.end(), device) == m_seen.end())
                Queue(device, true);
        for (libusb_device* device : m_seen)
            libusb_unref_device(device);
        m_seen = std::move(now);
    }

    libusb_context* const m_context;
    const UnitIds m_ids;
    const UnitWatchHandlers m_handlers;
    bool m_hotplug = false;
    std::mutex m_lock;
    std::deque<Event> m_events;
    std::vector<libusb_device*> m_seen; // the last look's unit devices, referenced
};

} // namespace

bool DeviceHasIds(libusb_device* device, UnitIds ids) {
    libusb_device_descriptor d{};
    return libusb_get_device_descriptor(device, &d) == 0 && d.idVendor == ids.vendorId &&
           d.idProduct == ids.productId;
}

bool StartUnitWatch(libusb_context* context, UnitIds ids, UnitWatchHandlers handlers) {
    ArmExitGate();
    static UnitWatch* const watch =
        new UnitWatch(context, ids, std::move(handlers)); // lives as long as the process
    static const bool hotplug = watch->Start();
    return hotplug;
}

} // namespace qv70::usbhost
