// Dispatcher objects, waits and system threads.
#include "nt_kernel.h"

#include <gtest/gtest.h>

TEST(Events, SynchronizationEventResetsOnTheSatisfiedWait) {
    KEVENT event;
    // A zero LARGE_INTEGER is a zero time-out, so each wait only polls; the event starts signalled
    // and the first satisfied wait resets it, so the second poll times out.
    KeInitializeEvent(&event, SynchronizationEvent, TRUE);
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
}

TEST(Events, NotificationEventStaysSignalled) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // KeSetEvent returns the previous state, 0 since the event began unsignalled; a notification
    // event stays signalled, so both polls succeed.
    EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
}

TEST(Mutex, IsRecursiveForItsOwnerAndReleasedByItOnly) {
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 1);
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
    // The owner's second wait is recursive and needs its own release.
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
    NtVerifierCapture capture;
    // A release from another thread is counted as MutexNotOwner and takes nothing off the two
    // acquisitions, so the owner's two releases still leave the mutex free, state 1.
    std::thread([&] { KeReleaseMutex(&mutex, FALSE); }).join();
    EXPECT_EQ(capture.Count(VerifierRule::MutexNotOwner), 1u);
    KeReleaseMutex(&mutex, FALSE);
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

TEST(Semaphore, CountsDownAndUp) {
    KSEMAPHORE semaphore;
    // Count 1, limit 2: the first poll takes the count to 0 and the second times out; releasing 2
    // returns the previous count 0 and lifts it to the limit.
    KeInitializeSemaphore(&semaphore, 1, 2);
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 2, FALSE), 0);
    EXPECT_EQ(KeReadStateSemaphore(&semaphore), 2);
}

TEST(WaitVerifier, BlockingWaitAtDispatchLevelIsReportedAndNotPerformed) {
    NtVerifierCapture capture;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LARGE_INTEGER poll{};
    // A zero time-out poll at DISPATCH_LEVEL is allowed; the wait with no time-out and the fast
    // mutex acquisition are each reported, and the unbounded wait returns instead of blocking,
    // since nothing ever sets the event.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
    EXPECT_EQ(capture.Count(VerifierRule::WaitAtRaisedIrql), 0u) << "a zero time-out poll is allowed";
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    FAST_MUTEX fast;
    ExInitializeFastMutex(&fast);
    ExAcquireFastMutex(&fast);
    KeLowerIrql(old);
    EXPECT_EQ(capture.Count(VerifierRule::WaitAtRaisedIrql), 2u);
}

TEST(FastMutex, RaisesToApcLevelWhileHeld) {
    FAST_MUTEX fast;
    ExInitializeFastMutex(&fast);
    ExAcquireFastMutex(&fast);
    // Holding a fast mutex raises to APC_LEVEL, and it is not recursive: the owner's own try
    // fails. Release restores PASSIVE_LEVEL.
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    EXPECT_FALSE(ExTryToAcquireFastMutex(&fast));
    ExReleaseFastMutex(&fast);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

namespace {

// Shared with the worker thread: go gates its work and ran counts how often it got through.
struct Worker {
    KEVENT go;
    LONG ran = 0;
};

void WorkerMain(PVOID context) {
    auto* worker = static_cast<Worker*>(context);
    // Blocks until the test sets go, so the thread is known to be alive while the test polls it.
    KeWaitForSingleObject(&worker->go, Executive, KernelMode, FALSE, nullptr);
    InterlockedIncrement(&worker->ran);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

} // namespace

TEST(SystemThread, ThreadObjectIsSignalledOnlyAfterTheThreadEnded) {
    Worker worker;
    KeInitializeEvent(&worker.go, NotificationEvent, FALSE);
    HANDLE handle;
    ASSERT_EQ(
        PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, WorkerMain, &worker),
        STATUS_SUCCESS);
    PVOID thread;
    ASSERT_EQ(
        ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
        STATUS_SUCCESS);
    // The reference from ObReferenceObjectByHandle keeps the thread object valid once its handle
    // is closed; ObDereferenceObject at the end drops it.
    ZwClose(handle);
    LARGE_INTEGER poll{};
    // The worker is still blocked on go, so its thread object is not signalled yet.
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
    KeSetEvent(&worker.go, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(worker.ran, 1);
    ObDereferenceObject(thread);
}

TEST(Delay, RelativeDelayWaitsAtLeastThatLong) {
    LARGE_INTEGER before, after, interval;
    interval.QuadPart = -20000; // 2 ms
    KeQuerySystemTime(&before);
    // A negative interval is relative, in 100-ns units, the same units KeQuerySystemTime reports,
    // so the two readings must differ by at least 20000.
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    KeQuerySystemTime(&after);
    EXPECT_GE(after.QuadPart - before.QuadPart, 20000);
}
