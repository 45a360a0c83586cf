// SIGTERM, SIGINT and SIGHUP (logout, Ctrl+C in the starting terminal, kill)
// end the program the way closing its window does, so the working folder is
// cleaned up. The handler only writes to a pipe; the user-interface thread
// reads it and runs the close.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace qv70 {

class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    std::function<void()> m_onSignal;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace qv70
