// A short, adaptive spin before a thread goes to sleep.
//
// A synchronous request hands off twice between the caller and the bus thread,
// and when both run on their own processors the other side answers within a
// few microseconds: less than sleeping on a condition and being woken costs
// (two system calls and a reschedule). So a thread first watches for the
// answer for a while. How long is learnt per thread: a spin that sees the
// answer lets the next one wait longer, a spin in vain halves the next. On a
// busy machine, where the peer is not running, spins fail and shrink to a
// couple of microseconds, so they cannot steal the processor the peer needs.
// The spin never yields: a thread that yields to a busy neighbour loses its
// turn for a whole time slice, far longer than a wake-up.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace nt_spin {

using Clock = std::chrono::steady_clock;
constexpr int64_t kFirstSpinNs = 20'000;
constexpr int64_t kLongestSpinNs = 50'000;
constexpr int64_t kShortestSpinNs = 2'000;
constexpr int64_t kGrowthNs = 2'000;
constexpr int kPollsBetweenClockReads = 16;

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

inline bool SeveralProcessors() {
    static const bool several = std::thread::hardware_concurrency() > 1;
    return several;
}

// The next spin of the calling thread, in nanoseconds.
inline int64_t& SpinBudgetNs() {
    thread_local int64_t budget = kFirstSpinNs;
    return budget;
}

// Calls ready() until it is true or the thread's spin time is up; returns its last answer.
template <class Ready>
bool SpinBriefly(Ready ready) {
    if (ready())
        return true;
    if (!SeveralProcessors())
        return false; // the answer cannot come while this thread holds the only processor
    int64_t& budget = SpinBudgetNs();
    const Clock::time_point start = Clock::now();
    const Clock::time_point until = start + std::chrono::nanoseconds(budget);
    for (;;) {
        for (int i = 0; i < kPollsBetweenClockReads; ++i) {
            CpuPause();
            if (ready()) {
                const int64_t took = std::chrono::nanoseconds(Clock::now() - start).count();
                budget = std::min(kLongestSpinNs, std::max(budget + kGrowthNs, 2 * took));
                return true;
            }
        }
        if (Clock::now() >= until) {
            budget = std::max(kShortestSpinNs, budget / 2);
            return false;
        }
    }
}

} // namespace nt_spin
