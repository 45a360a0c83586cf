#include "exit_gate.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace qv70::usbhost {

namespace {

// Work that is stuck (a unit that never answers) must not hold the exit for
// ever: past this the process exits anyway.
constexpr auto kExitWait = std::chrono::seconds(5);

struct Gate {
    std::mutex lock;
    std::condition_variable drained;
    int inside = 0;
    bool closed = false;
};

// Never destroyed: threads may still look at it while the process exits.
Gate& TheGate() {
    static Gate* const gate = new Gate;
    return *gate;
}

void CloseGate() {
    Gate& gate = TheGate();
    std::unique_lock guard(gate.lock);
    gate.closed = true;
    gate.drained.wait_for(guard, kExitWait, [&] { return gate.inside == 0; });
}

} // namespace

ExitGatePass::ExitGatePass() {
    Gate& gate = TheGate();
    std::lock_guard guard(gate.lock);
    m_entered = !gate.closed;
    if (m_entered)
        ++gate.inside;
}

ExitGatePass::~ExitGatePass() {
    if (!m_entered)
        return;
    Gate& gate = TheGate();
    std::lock_guard guard(gate.lock);
    if (--gate.inside == 0)
        gate.drained.notify_all();
}

void ArmExitGate() {
    static const bool armed = [] {
        TheGate();
        return std::atexit(CloseGate) == 0;
    }();
    (void)armed;
}

} // namespace qv70::usbhost
