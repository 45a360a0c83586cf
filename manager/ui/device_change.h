// Device arrival and removal as the frame hears of them: one notification
// carrying what the platform's device-change broadcast carries (the event,
// the kind of device, the device interface class or the volume's media flag).
// The plug and unplug events of the bus feed DeviceNotifications().Post from
// any thread; the GUI has them delivered on its own thread.
#pragma once

#include "guiddef.h"
#include "qv70_ioctl.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace qv70 {

// The unit's device interface class.
inline constexpr GUID kQv70InterfaceClass = kQv70DeviceInterfaceClass;

enum class DeviceEvent { Arrival, RemoveComplete, Other };
enum class DeviceType { DeviceInterface, Volume, Other };

struct DeviceChange {
    DeviceEvent event = DeviceEvent::Other;
    DeviceType type = DeviceType::Other;
    GUID interfaceClass{};      // DeviceInterface: the interface class
    std::string devicePath;     // DeviceInterface: the interface path
    bool media = false;         // Volume: the change is about media in a drive
    std::uint32_t unitMask = 0; // Volume: drive letters, bit 0 = A
};

class DeviceChangeSink {
public:
    virtual ~DeviceChangeSink() = default;
    // The answer the platform's broadcast expects (true: accepted).
    virtual bool OnDeviceChange(const DeviceChange& change) = 0;
};

class DeviceChangeHub {
public:
    using Marshal = std::function<void(std::function<void()>)>;

    // The window that hears device changes (the main frame); nullptr detaches.
    void Attach(DeviceChangeSink* sink);
    // How a posted change reaches the user-interface thread; unset: at once,
    // on the posting thread.
    void SetMarshal(Marshal marshal);
    // Any thread. Changes posted while no sink is attached are dropped.
    void Post(const DeviceChange& change);

private:
    void Deliver(const DeviceChange& change);

    std::mutex m_lock;
    DeviceChangeSink* m_sink = nullptr;
    Marshal m_marshal;
};

DeviceChangeHub& DeviceNotifications();

} // namespace qv70
