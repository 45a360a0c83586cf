/*
 * Routes device notifications from any thread to the one attached sink, either directly or through
 * a marshal that runs the delivery elsewhere.
 */
#include "device_change.h"

namespace qv70 {

void DeviceChangeHub::Attach(DeviceChangeSink* sink) {
    std::lock_guard lock(m_lock);
    m_sink = sink;
}

void DeviceChangeHub::SetMarshal(Marshal marshal) {
    std::lock_guard lock(m_lock);
    m_marshal = std::move(marshal);
}

void DeviceChangeHub::Post(const DeviceChange& change) {
    Marshal marshal;
    {
        std::lock_guard lock(m_lock);
        marshal = m_marshal;
    }
    if (marshal)
        marshal([this, change] { Deliver(change); });
    else
        Deliver(change);
}

void DeviceChangeHub::Deliver(const DeviceChange& change) {
    DeviceChangeSink* sink = nullptr;
    {
        std::lock_guard lock(m_lock);
        sink = m_sink;
    }
    if (sink != nullptr)
        sink->OnDeviceChange(change);
}

DeviceChangeHub& DeviceNotifications() {
    static DeviceChangeHub hub;
    return hub;
}

} // namespace qv70
