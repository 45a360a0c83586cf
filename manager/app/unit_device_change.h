// The main view's share of device changes: a unit's interface arriving or
// going means the device indexes may have shifted, so the units are searched
// again. That waits for the next idle pass (once for any number of changes,
// never in the middle of a long operation or of a search already running).
#pragma once

#include "device_change.h"

#include <functional>

namespace qv70 {

class UnitDeviceChange {
public:
    explicit UnitDeviceChange(std::function<void()> searchUnits) : m_searchUnits(std::move(searchUnits)) {}

    // True when the change is about the unit's interface class.
    bool OnDeviceChange(const DeviceChange& change);
    // Runs the search a change asked for.
    void OnIdle();
    bool Pending() const { return m_pending; }

private:
    std::function<void()> m_searchUnits;
    bool m_pending = false;
    bool m_searching = false;
};

} // namespace qv70
