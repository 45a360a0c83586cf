#include "device_change.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qv70 {
namespace {

TEST(Guid, PrintsAndParsesTheUnitInterfaceClass) {
    EXPECT_EQ(kQv70InterfaceClass.ToString(), "{9A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1DB}");
    EXPECT_EQ(Guid::Parse("{9a0bd4ea-c6f9-4314-8db9-46b2bb5bc1db}"), kQv70InterfaceClass);
}

TEST(Guid, RefusesMalformedTexts) {
    const char* bad[] = {
        "",
        "9A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1DB",
        "{9A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1D}",
        "{9A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1DBX}",
        "{9A0BD4EA+C6F9-4314-8DB9-46B2BB5BC1DB}",
        "{9A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1DG}",
        "{ A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1DB}",
        "{-A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1DB}",
    };
    for (const char* text : bad)
        EXPECT_FALSE(Guid::Parse(text)) << text;
}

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
    EXPECT_TRUE(sink.seen.empty());
    ASSERT_EQ(queued.size(), 1u);
    queued[0]();
    ASSERT_EQ(sink.seen.size(), 1u);
    EXPECT_EQ(sink.seen[0].event, DeviceEvent::RemoveComplete);
}

} // namespace
} // namespace qv70
