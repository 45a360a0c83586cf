/*
 * Checks both clocks: sleeping on the virtual clock moves its time at once and reports each new
 * time to onSleep, and the system clock never reads earlier.
 */
#include "clock.h"

#include <gtest/gtest.h>

namespace qv70 {
namespace {

TEST(VirtualClock, SleepsAdvanceTimeAtOnceAndAreRecorded) {
    VirtualClock clock(1000);
    std::vector<std::uint64_t> seen;
    clock.onSleep = [&](std::uint64_t now) { seen.push_back(now); };
    const std::uint64_t start = clock.NowMs();
    for (int i = 0; i < 3; ++i)
        clock.SleepMs(200);
    clock.SleepMs(250);
    EXPECT_EQ(clock.ElapsedSinceMs(start), 850u);
    EXPECT_EQ(clock.TotalSleptMs(), 850u);
    // From 1000, three sleeps of 200 and one of 250 give 1200, 1400, 1600 and 1850.
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{1200, 1400, 1600, 1850}));
}

TEST(SystemClock, NeverGoesBackwards) {
    SystemClock clock;
    const std::uint64_t a = clock.NowMs();
    clock.SleepMs(0);
    EXPECT_GE(clock.NowMs(), a);
}

} // namespace
} // namespace qv70
