// IRQL bookkeeping and spin lock rules.
#include "nt_kernel.h"

#include <gtest/gtest.h>

#include <thread>

// Acquiring raises this thread to DISPATCH_LEVEL and stores the prior level (PASSIVE_LEVEL here)
// in old. Passing old back to the release is what returns the thread to PASSIVE_LEVEL.
TEST(Irql, SpinLockRaisesToDispatchAndRestores) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    EXPECT_TRUE(NtSpinLockHeldByCurrentThread(&lock));
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_FALSE(NtSpinLockHeldByCurrentThread(&lock));
}

// IRQL belongs to each thread. A second thread started while this one is at DISPATCH_LEVEL still
// reports PASSIVE_LEVEL.
TEST(Irql, IrqlIsPerThread) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // HIGH_LEVEL is never what the new thread should report, so a thread that failed to write seen
    // is caught by the check.
    KIRQL seen = HIGH_LEVEL;
    std::thread([&] { seen = KeGetCurrentIrql(); }).join();
    KeLowerIrql(old);
    EXPECT_EQ(seen, PASSIVE_LEVEL);
}

// Each case breaks one IRQL or spin lock rule and must raise a finding of its own rule. With a
// capture in scope the finding is recorded instead of aborting, which the death test below relies
// on.
TEST(IrqlVerifier, CatchesEachMisuse) {
    struct Case {
        const char* name;
        void (*misuse)();
        VerifierRule rule;
    };
    // Every misuse puts the IRQL back on its own, so each case starts and ends at PASSIVE_LEVEL as
    // the loop checks.
    static const Case cases[] = {
        {"raise to lower",
         [] {
             KIRQL old;
             KeRaiseIrql(DISPATCH_LEVEL, &old);
             KIRQL ignored;
             // This thread is at DISPATCH_LEVEL, so raising to PASSIVE_LEVEL is a raise to a lower
             // level.
             KeRaiseIrql(PASSIVE_LEVEL, &ignored);
             KeLowerIrql(PASSIVE_LEVEL);
         },
         VerifierRule::IrqlRaiseToLower},
        {"lower to higher",
         [] {
             // Lowering from PASSIVE_LEVEL to DISPATCH_LEVEL goes up. The next call restores
             // PASSIVE_LEVEL.
             KeLowerIrql(DISPATCH_LEVEL);
             KeLowerIrql(PASSIVE_LEVEL);
         },
         VerifierRule::IrqlLowerToHigher},
        {"release a spin lock not held",
         [] {
             KSPIN_LOCK lock;
             KeInitializeSpinLock(&lock);
             KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
         },
         VerifierRule::SpinLockNotHeld},
        {"recursive acquire",
         [] {
             KSPIN_LOCK lock;
             KeInitializeSpinLock(&lock);
             KIRQL old, again;
             KeAcquireSpinLock(&lock, &old);
             // A second acquire of the same lock by its owning thread. The single release with old
             // restores PASSIVE_LEVEL.
             KeAcquireSpinLock(&lock, &again);
             KeReleaseSpinLock(&lock, old);
         },
         VerifierRule::SpinLockRecursive},
        {"acquire at DPC level from passive",
         [] {
             KSPIN_LOCK lock;
             KeInitializeSpinLock(&lock);
             // The DPC-level acquire expects the caller to already be at DISPATCH_LEVEL, and here
             // it is called at PASSIVE_LEVEL.
             KeAcquireSpinLockAtDpcLevel(&lock);
             KeReleaseSpinLockFromDpcLevel(&lock);
         },
         VerifierRule::SpinLockWrongIrql},
        {"release by another thread",
         [] {
             KSPIN_LOCK lock;
             KeInitializeSpinLock(&lock);
             KIRQL old;
             KeAcquireSpinLock(&lock, &old);
             // The other thread does not own the lock, so its release counts as releasing a lock
             // not held. The owner then releases it properly.
             std::thread([&] { KeReleaseSpinLock(&lock, PASSIVE_LEVEL); }).join();
             KeReleaseSpinLock(&lock, old);
         },
         VerifierRule::SpinLockNotHeld},
    };
    for (const Case& c : cases) {
        // A fresh capture per case keeps one case's findings out of the next case's count.
        NtVerifierCapture capture;
        c.misuse();
        EXPECT_GE(capture.Count(c.rule), 1u) << c.name;
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL) << c.name;
    }
}

// With no capture installed, the finding aborts the process. The message must contain this text.
TEST(IrqlVerifierDeathTest, AbortsWithAClearMessageWithoutAHook) {
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock;
            KeInitializeSpinLock(&lock);
            KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
        },
        "QV70 verifier: spin lock released but not held");
}

// Increment and decrement return the new value, 6 and then 5. Exchange returns the old value, 5,
// and stores 9.
TEST(Interlocked, OperationsReturnTheDocumentedValues) {
    LONG value = 5;
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    // The comparand 8 does not match 9, so nothing is stored and the current 9 is returned.
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 8), 9);
    EXPECT_EQ(value, 9);
    // The comparand 9 matches, so 1 is stored and the old 9 is returned. ExchangeAdd then returns
    // 1 and leaves 1+3=4.
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 1);
    EXPECT_EQ(value, 4);
}
