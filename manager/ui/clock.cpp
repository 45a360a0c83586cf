/*
 * The real clock reads steady_clock and truly sleeps; the virtual one records each sleep and
 * advances its own time at once.
 */
#include "clock.h"

#include <chrono>
#include <numeric>
#include <thread>

namespace qv70 {

std::uint64_t SystemClock::NowMs() const {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemClock::SleepMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void VirtualClock::SleepMs(std::uint32_t ms) {
    m_sleeps.push_back(ms);
    // Time moves before the hook runs, so onSleep sees the time after the sleep.
    m_nowMs += ms;
    if (onSleep)
        onSleep(m_nowMs);
}

std::uint64_t VirtualClock::TotalSleptMs() const {
    return std::accumulate(m_sleeps.begin(), m_sleeps.end(), std::uint64_t{0});
}

} // namespace qv70
