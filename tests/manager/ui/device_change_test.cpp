/*
 * Checks that the hub hands posted device changes to the sink attached at that moment, drops them
 * while none is attached, and, once a marshal is set, passes a post from another thread to it so
 * the sink is called only when the queued work runs.
 */
#include "device_change.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qv70 {
namespace {

// Keeps a copy of every change it is given.
class RecordingSink : public DeviceChangeSink {
public:
    bool OnDeviceChange(const DeviceChange& change) override {
        seen.push_back(change);
        return true;
    }
    std::vector<DeviceChange> seen;
};

TEST(DeviceChangeHub, DeliversToTheAttachedSinkOnly) {
    DeviceChangeHub hub;
    RecordingSink sink;
    const DeviceChange arrival{.event = DeviceEvent::Arrival,
                               .type = DeviceType::DeviceInterface,
                               .interfaceClass = kQv70InterfaceClass};
    hub.Post(arrival); // nobody listens yet
    hub.Attach(&sink);
    hub.Post(arrival);
    hub.Attach(nullptr);
    hub.Post(arrival);
    // Only the post made between the two Attach calls arrives.
    ASSERT_EQ(sink.seen.size(), 1u);
    EXPECT_EQ(sink.seen[0].interfaceClass, kQv70InterfaceClass);
}

TEST(DeviceChangeHub, ChangesFromOtherThreadsGoThroughTheMarshal) {
    DeviceChangeHub hub;
    RecordingSink sink;
    hub.Attach(&sink);
    std::vector<std::function<void()>> queued; // stands for the GUI's event queue
    std::mutex queueLock;
    hub.SetMarshal([&](std::function<void()> work) {
        std::lock_guard lock(queueLock);
        queued.push_back(std::move(work));
    });
    std::thread bus(
        [&] { hub.Post({.event = DeviceEvent::RemoveComplete, .type = DeviceType::DeviceInterface}); });
    bus.join();
    // The post only queued work, so the sink has not been called yet.
    EXPECT_TRUE(sink.seen.empty());
    ASSERT_EQ(queued.size(), 1u);
    // Running the queued work on the test thread delivers the change.
    queued[0]();
    ASSERT_EQ(sink.seen.size(), 1u);
    EXPECT_EQ(sink.seen[0].event, DeviceEvent::RemoveComplete);
}

} // namespace
} // namespace qv70
