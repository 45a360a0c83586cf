// The one clock of the manager: every sleep and every elapsed-time check of
// the long operations (the 200 ms and 250 ms polling loops) goes through it,
// so tests run those loops in virtual time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qv70 {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary fixed point; never goes backwards.
    virtual std::uint64_t NowMs() const = 0;
    virtual void SleepMs(std::uint32_t ms) = 0;

    std::uint64_t ElapsedSinceMs(std::uint64_t startMs) const { return NowMs() - startMs; }
};

// Wall time: steady clock and a real sleep.
class SystemClock final : public Clock {
public:
    std::uint64_t NowMs() const override;
    void SleepMs(std::uint32_t ms) override;
};

// Test time: a sleep advances the time at once. A hook sees every sleep, so a
// test can let the outside world move on (a unit finishing its format) while
// the code under test waits.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(std::uint64_t startMs = 0) : m_nowMs(startMs) {}

    std::uint64_t NowMs() const override { return m_nowMs; }
    void SleepMs(std::uint32_t ms) override;

    void AdvanceMs(std::uint64_t ms) { m_nowMs += ms; }
    const std::vector<std::uint32_t>& Sleeps() const { return m_sleeps; }
    std::uint64_t TotalSleptMs() const;

    // Called after each sleep with the new time.
    std::function<void(std::uint64_t nowMs)> onSleep;

private:
    std::uint64_t m_nowMs;
    std::vector<std::uint32_t> m_sleeps;
};

} // namespace qv70
