// Device arrival and removal as the frame hears of them: one notification
// carrying what the platform's device-change broadcast carries (the event,
// the kind of device, the device interface class or the volume's media flag).
// The plug and unplug events of the bus feed DeviceNotifications().Post from
// any thread; the GUI has them delivered on its own thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace qv70 {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    bool operator==(const Guid&) const = default;
    // "{9A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1DB}"
    std::string ToString() const;
    static std::optional<Guid> Parse(const std::string& text);
};

// The unit's device interface class.
inline constexpr Guid kQv70InterfaceClass{
    0x9A0BD4EA, 0xC6F9, 0x4314, {0x8D, 0xB9, 0x46, 0xB2, 0xBB, 0x5B, 0xC1, 0xDB}};

enum class DeviceEvent { Arrival, RemoveComplete, Other };
enum class DeviceType { DeviceInterface, Volume, Other };

struct DeviceChange {
    DeviceEvent event = DeviceEvent::Other;
    DeviceType type = DeviceType::Other;
    Guid interfaceClass;        // DeviceInterface: the interface class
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
