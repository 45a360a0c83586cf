// The main view's share of device changes: which changes make it search the
// units again, and when the search runs.
#include "long_operation.h"
#include "unit_device_change.h"

#include <gtest/gtest.h>

namespace qv70 {
namespace {

// Only an arrival or removal of the unit's own interface class counts, and OnDeviceChange returns
// whether it did. Even then the search waits for OnIdle.
TEST(UnitDeviceChangeTest, OnlyArrivalAndRemovalOfTheUnitsInterfaceClassCount) {
    // Any class other than the unit's; its values mean nothing beyond being different.
    const GUID otherClass{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    struct Case {
        DeviceChange change;
        bool counts;
    } cases[] = {
        {{DeviceEvent::Arrival, DeviceType::DeviceInterface, kQv70InterfaceClass}, true},
        {{DeviceEvent::RemoveComplete, DeviceType::DeviceInterface, kQv70InterfaceClass}, true},
        {{DeviceEvent::Other, DeviceType::DeviceInterface, kQv70InterfaceClass}, false},
        {{DeviceEvent::Arrival, DeviceType::DeviceInterface, otherClass}, false},
        {{DeviceEvent::RemoveComplete, DeviceType::Volume, kQv70InterfaceClass}, false},
    };
    // A fresh watcher and counter for each case, so one case's pending search cannot show up in
    // the next.
    for (const Case& c : cases) {
        int searches = 0;
        UnitDeviceChange units([&] { ++searches; });
        EXPECT_EQ(units.OnDeviceChange(c.change), c.counts);
        EXPECT_EQ(searches, 0) << "never at once";
        units.OnIdle();
        EXPECT_EQ(searches, c.counts ? 1 : 0);
    }
}

// Two changes during a long operation leave one search pending. The first idle pass after the
// operation runs it, and the second runs nothing more.
TEST(UnitDeviceChangeTest, OneSearchForManyChangesAndNoneDuringALongOperation) {
    int searches = 0;
    UnitDeviceChange units([&] { ++searches; });
    const DeviceChange arrival{DeviceEvent::Arrival, DeviceType::DeviceInterface, kQv70InterfaceClass};
    {
        LongOperation transfer;
        units.OnDeviceChange(arrival);
        units.OnDeviceChange(arrival);
        units.OnIdle();
        EXPECT_EQ(searches, 0);
        EXPECT_TRUE(units.Pending());
    }
    units.OnIdle();
    units.OnIdle();
    EXPECT_EQ(searches, 1);
    EXPECT_FALSE(units.Pending());
}

// The search callback itself posts a change and runs an idle pass. That nested pass starts no
// second search, but the change keeps a search pending, so the next idle pass runs one more: 1,
// then 2.
TEST(UnitDeviceChangeTest, ChangesDuringTheSearchAskForOneMore) {
    int searches = 0;
    const DeviceChange removal{DeviceEvent::RemoveComplete, DeviceType::DeviceInterface, kQv70InterfaceClass};
    UnitDeviceChange* self = nullptr;
    UnitDeviceChange units([&] {
        ++searches;
        self->OnDeviceChange(removal); // the search itself boots or unplugs
        self->OnIdle();                // an idle pass inside the search runs nothing
    });
    // The callback reaches the watcher through self, which can only be set once the watcher
    // exists.
    self = &units;
    units.OnDeviceChange(removal);
    units.OnIdle();
    EXPECT_EQ(searches, 1);
    units.OnIdle();
    EXPECT_EQ(searches, 2);
}

} // namespace
} // namespace qv70
