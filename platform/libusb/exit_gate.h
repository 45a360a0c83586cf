// Work that threads of the backend start on their own (a unit arriving, a
// port pulled after a unit went) must not run into the process's exit: the
// kernel and the bus are being taken down then. Such work passes the gate;
// at exit the gate closes and waits for the work already inside.
#pragma once

namespace qv70::usbhost {

// Holds the gate open for one piece of work; Entered() is false once the
// process is exiting, and the work is then skipped.
class ExitGatePass {
public:
    ExitGatePass();
    ~ExitGatePass();
    ExitGatePass(const ExitGatePass&) = delete;
    ExitGatePass& operator=(const ExitGatePass&) = delete;

    bool Entered() const { return m_entered; }

private:
    bool m_entered;
};

// Closes the gate at exit from now on (after whatever already runs its own
// clean-up at exit, so the kernel is still whole while the gate waits).
void ArmExitGate();

} // namespace qv70::usbhost
