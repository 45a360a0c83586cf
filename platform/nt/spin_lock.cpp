// Spin locks: the lock word holds its owner's thread object, so the verifier
// can tell a release by a thread that does not hold it and a recursive acquire.
#include "kernel_objects.h"
#include "verifier.h"

#include <thread>

namespace {

// The lock word holds the holder's thread object address, and zero means free. Thread objects come
// from new, so their address is never zero.
ULONG_PTR Me() {
    return reinterpret_cast<ULONG_PTR>(KeGetCurrentThread());
}

bool Take(PKSPIN_LOCK spinLock) {
    // A thread spinning on a lock it already holds would wait on itself forever. Instead the fault
    // is reported and the lock stays held once, with no second acquire recorded.
    if (__atomic_load_n(spinLock, __ATOMIC_RELAXED) == Me()) {
        NtVerifierReport(VerifierRule::SpinLockRecursive, "KSPIN_LOCK %p", static_cast<void*>(spinLock));
        return false;
    }
    for (;;) {
        ULONG_PTR expected = 0;
        // The acquire ordering pairs with Give's release store, so writes the previous holder made
        // under the lock are visible to the next holder.
        if (__atomic_compare_exchange_n(spinLock, &expected, Me(), false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return true;
        // Other threads are preemptible here, unlike on a real processor: let the holder run.
        std::this_thread::yield();
    }
}

bool Give(PKSPIN_LOCK spinLock) {
    // A release by another thread, or of a free lock, is reported and leaves the word unchanged.
    // The false result tells KfReleaseSpinLock not to lower IRQL.
    if (__atomic_load_n(spinLock, __ATOMIC_RELAXED) != Me()) {
        NtVerifierReport(VerifierRule::SpinLockNotHeld, "KSPIN_LOCK %p", static_cast<void*>(spinLock));
        return false;
    }
    // A wrong IRQL is reported, but the lock is still released.
    if (KeGetCurrentIrql() != DISPATCH_LEVEL)
        NtVerifierReport(VerifierRule::SpinLockWrongIrql, "released at IRQL %u", KeGetCurrentIrql());
    __atomic_store_n(spinLock, 0, __ATOMIC_RELEASE);
    return true;
}

} // namespace

void KeInitializeSpinLock(PKSPIN_LOCK spinLock) {
    *spinLock = 0;
}

KIRQL KfAcquireSpinLock(PKSPIN_LOCK spinLock) {
    KIRQL old;
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        NtVerifierReport(VerifierRule::SpinLockWrongIrql, "acquired at IRQL %u", KeGetCurrentIrql());
    // IRQL is raised before the lock is taken, and the earlier level is returned so the matching
    // release can restore it.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Take(spinLock);
    return old;
}

void KfReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql) {
    if (Give(spinLock))
        KeLowerIrql(newIrql);
}

void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql) {
    *oldIrql = KfAcquireSpinLock(spinLock);
}
void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql) {
    KfReleaseSpinLock(spinLock, newIrql);
}

// IRQL is not changed here, so the caller must already be at DISPATCH_LEVEL.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock) {
    if (KeGetCurrentIrql() != DISPATCH_LEVEL)
        NtVerifierReport(VerifierRule::SpinLockWrongIrql, "acquired at DPC level from IRQL %u",
                         KeGetCurrentIrql());
    Take(spinLock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock) {
    Give(spinLock);
}

BOOLEAN NtSpinLockHeldByCurrentThread(PKSPIN_LOCK spinLock) {
    // A relaxed read is enough, because only this thread ever writes its own address into the
    // word.
    return __atomic_load_n(spinLock, __ATOMIC_RELAXED) == Me();
}
