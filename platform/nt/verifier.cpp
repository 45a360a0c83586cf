// Verifier fault reporting: print-and-abort by default, a hook in tests.
#include "verifier.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

struct RuleName {
    VerifierRule rule;
    const char* name;
};

// Looked up by a linear search; a rule missing from this table is reported as "unknown rule".
constexpr RuleName kRuleNames[] = {
    {VerifierRule::IrqlRaiseToLower, "KeRaiseIrql to a lower IRQL"},
    {VerifierRule::IrqlLowerToHigher, "KeLowerIrql to a higher IRQL"},
    {VerifierRule::WaitAtRaisedIrql, "wait at raised IRQL"},
    {VerifierRule::PoolAtRaisedIrql, "pool call at a forbidden IRQL"},
    {VerifierRule::PoolDoubleFree, "pool freed twice or never allocated"},
    {VerifierRule::PoolWrongTag, "pool freed with a wrong tag"},
    {VerifierRule::PoolLeak, "pool leaked at unload"},
    {VerifierRule::IrpCompletedTwice, "IRP completed twice"},
    {VerifierRule::IrpNeverCompleted, "IRP never completed"},
    {VerifierRule::IrpCompletedWithCancelRoutine, "IRP completed with a cancel routine set"},
    {VerifierRule::IrpPendingNotMarked, "STATUS_PENDING returned for an IRP not marked pending"},
    {VerifierRule::IrpBadStackLocation, "IRP has no stack location left"},
    {VerifierRule::MdlNotLocked, "MDL used without locked pages"},
    {VerifierRule::MdlRangeOutside, "MDL range outside its source"},
    {VerifierRule::PowerIrpNotSerialised, "power IRPs out of order (PoStartNextPowerIrp)"},
    {VerifierRule::CallAtWrongIrql, "kernel call at a forbidden IRQL"},
    {VerifierRule::IrpInformationTooLarge, "IRP Information larger than the output buffer"},
    {VerifierRule::SpinLockNotHeld, "spin lock released but not held"},
    {VerifierRule::SpinLockWrongIrql, "spin lock used at a wrong IRQL"},
    {VerifierRule::SpinLockRecursive, "spin lock acquired recursively"},
    {VerifierRule::MutexNotOwner, "mutex released by a thread that does not own it"},
    {VerifierRule::DeviceObjectLeak, "device object left at unload"},
    {VerifierRule::ThreadRunningAtUnload, "system thread still running at unload"},
    {VerifierRule::DriverBugCheck, "driver bug check"},
};

std::mutex g_hookLock;
VerifierHook g_hook;

} // namespace

const char* VerifierRuleName(VerifierRule rule) {
    for (const RuleName& row : kRuleNames)
        if (row.rule == rule)
            return row.name;
    return "unknown rule";
}

void NtVerifierReport(VerifierRule rule, const char* format, ...) {
    // Details longer than the buffer are cut short by vsnprintf.
    char details[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(details, sizeof details, format, args);
    va_end(args);

    // The hook is copied under the lock and called outside it, so a hook may itself call
    // NtVerifierSetHook without deadlocking on the non-recursive mutex, and a concurrent swap
    // cannot change it mid-call.
    VerifierHook hook;
    {
        std::lock_guard<std::mutex> guard(g_hookLock);
        hook = g_hook;
    }
    if (hook) {
        hook(rule, details);
        // With a hook the caller continues after the report; only the default path aborts.
        return;
    }
    std::fprintf(stderr, "QV70 verifier: %s: %s\n", VerifierRuleName(rule), details);
    // Flushed explicitly, since abort does not flush streams.
    std::fflush(stderr);
    std::abort();
}

VerifierHook NtVerifierSetHook(VerifierHook hook) {
    std::lock_guard<std::mutex> guard(g_hookLock);
    VerifierHook previous = std::move(g_hook);
    g_hook = std::move(hook);
    return previous;
}

NtVerifierCapture::NtVerifierCapture() {
    // The hook records into this object, guarded by m_lock because reports can come from several
    // threads at once.
    m_previous = NtVerifierSetHook([this](VerifierRule rule, const std::string& details) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_faults.push_back({rule, details});
    });
}

NtVerifierCapture::~NtVerifierCapture() {
    // Restores the hook that was in place at construction, so nested captures have to end in
    // reverse order of creation.
    NtVerifierSetHook(std::move(m_previous));
}

// Returns a copy taken under the lock, so the caller can read it while faults keep arriving.
std::vector<NtVerifierCapture::Fault> NtVerifierCapture::Faults() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_faults;
}

size_t NtVerifierCapture::Count(VerifierRule rule) const {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t count = 0;
    for (const Fault& fault : m_faults)
        count += fault.rule == rule;
    return count;
}

void NtVerifierCapture::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_faults.clear();
}

void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
    // Always reported as DriverBugCheck, whatever the code; without a hook this aborts, and with
    // one it returns to the driver.
    NtVerifierReport(VerifierRule::DriverBugCheck, "code 0x%X (0x%lX, 0x%lX, 0x%lX, 0x%lX)", code,
                     static_cast<unsigned long>(p1), static_cast<unsigned long>(p2),
                     static_cast<unsigned long>(p3), static_cast<unsigned long>(p4));
}
