// The stand-in kernel's verifier: it checks the rules a real kernel enforces
// (no waiting at raised IRQL, every IRP completed exactly once, spin lock
// pairing, pool tags, leaks at unload) and fails loudly when one is broken.
//
// By default a fault prints "QV70 verifier: <rule>: <details>" on standard
// error and aborts the process, so a test that breaks a rule fails. A test
// that wants to observe the verifier installs a hook (NtVerifierCapture);
// the kernel then records the fault and carries on as safely as it can
// (a second completion is ignored, a bad free is not performed ...).
#pragma once

#include "nt_types.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

enum class VerifierRule {
    IrqlRaiseToLower,
    IrqlLowerToHigher,
    WaitAtRaisedIrql,
    PoolAtRaisedIrql,
    PoolDoubleFree,
    PoolWrongTag,
    PoolLeak,
    IrpCompletedTwice,
    IrpNeverCompleted,
    IrpCompletedWithCancelRoutine,
    IrpPendingNotMarked,
    IrpBadStackLocation,
    MdlNotLocked,
    MdlRangeOutside,
    PowerIrpNotSerialised,
    CallAtWrongIrql,
    IrpInformationTooLarge,
    SpinLockNotHeld,
    SpinLockWrongIrql,
    SpinLockRecursive,
    MutexNotOwner,
    DeviceObjectLeak,
    ThreadRunningAtUnload,
    DriverBugCheck,
};

const char* VerifierRuleName(VerifierRule rule);

// Reports a broken rule: calls the installed hook, or prints and aborts.
[[gnu::format(printf, 2, 3)]] void NtVerifierReport(VerifierRule rule, const char* format, ...);

using VerifierHook = std::function<void(VerifierRule rule, const std::string& details)>;
// Installs a hook (empty: back to print-and-abort); returns the previous one.
VerifierHook NtVerifierSetHook(VerifierHook hook);

// Records every verifier fault while it exists, instead of aborting.
class NtVerifierCapture {
public:
    struct Fault {
        VerifierRule rule;
        std::string details;
    };
    NtVerifierCapture();
    ~NtVerifierCapture();
    NtVerifierCapture(const NtVerifierCapture&) = delete;
    NtVerifierCapture& operator=(const NtVerifierCapture&) = delete;

    std::vector<Fault> Faults() const;
    size_t Count(VerifierRule rule) const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<Fault> m_faults;
    VerifierHook m_previous;
};

// Bug-check codes a driver may raise through KeBugCheckEx.
#define DRIVER_VERIFIER_DETECTED_VIOLATION 0x000000C4
[[gnu::noinline]] void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4);
