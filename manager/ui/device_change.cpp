#include "device_change.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace qv70 {

std::string Guid::ToString() const {
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2,
                  data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
    return text;
}

std::optional<Guid> Guid::Parse(const std::string& text) {
    // Exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hex digits in any case.
    constexpr std::array<std::size_t, 4> kDashes{9, 14, 19, 24};
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const bool dash = std::find(kDashes.begin(), kDashes.end(), i) != kDashes.end();
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
    }
    const auto hex = [&text](std::size_t at, std::size_t digits) {
        return static_cast<std::uint32_t>(std::stoul(text.substr(at, digits), nullptr, 16));
    };
    Guid guid{hex(1, 8), static_cast<std::uint16_t>(hex(10, 4)), static_cast<std::uint16_t>(hex(15, 4)), {}};
    constexpr std::array<std::size_t, 8> kBytes{20, 22, 25, 27, 29, 31, 33, 35};
    for (std::size_t i = 0; i < kBytes.size(); ++i)
        guid.data4[i] = static_cast<std::uint8_t>(hex(kBytes[i], 2));
    return guid;
}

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
