// Dispatcher objects and waits of the stand-in kernel.
#include "brief_spin.h"
#include "kernel_objects.h"
#include "verifier.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

// Waiters sleep on the condition of their object's bucket: a signal wakes the
// threads waiting for that object (and the few sharing its bucket), not every
// sleeping thread of the system. A synchronous request signals an event per
// completion; with one condition for all, each signal also woke every idle
// worker thread.
// Never destroyed: system threads may still signal while the process exits.
constexpr size_t kWaitBuckets = 64;
std::array<std::condition_variable, kWaitBuckets>& WaitBuckets() {
    static auto* buckets = new std::array<std::condition_variable, kWaitBuckets>();
    return *buckets;
}

// Two shifted copies of the address are mixed so that objects at regular strides spread across
// buckets. For example, 0x1000 gives 0x100 ^ 0x4 = 260, and 260 % 64 is bucket 4. Objects sharing
// a bucket wake each other, which waiters tolerate by re-checking state under the dispatcher lock.
std::condition_variable& BucketOf(const void* object) {
    const auto address = reinterpret_cast<uintptr_t>(object);
    return WaitBuckets()[(address >> 4 ^ address >> 10) % kWaitBuckets];
}

using Clock = std::chrono::steady_clock;

// Kernel time is in 100 ns units since 1601; only differences matter here.
LONGLONG SystemTimeNow() {
    using namespace std::chrono;
    // This reads the wall clock for absolute time-outs; deadlines themselves run on the steady
    // clock.
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100 +
           116444736000000000LL;
}

// The deadline of a time-out as the platform encodes it; nullopt = forever.
bool DeadlineOf(PLARGE_INTEGER timeout, Clock::time_point& deadline) {
    if (!timeout)
        return false;
    LONGLONG units = timeout->QuadPart;
    // An absolute time becomes a relative one: a time 10,000,000 units ahead turns into
    // -10,000,000, which is one second.
    if (units > 0)
        units = -(units - SystemTimeNow());
    // A relative -10,000 units gives 1,000,000 ns, or 1 ms. Zero, or an absolute time already
    // past, gives a deadline of now, so the wait only polls.
    LONGLONG nanoseconds = units < 0 ? -units * 100 : 0;
    deadline = Clock::now() + std::chrono::nanoseconds(nanoseconds);
    return true;
}

bool IsSignalled(DISPATCHER_HEADER* header) {
    if (header->Type == DispatcherMutant) {
        auto* mutex = reinterpret_cast<KMUTEX*>(header);
        // The owner sees its own mutex as signalled, so it can acquire it again. Each nested
        // acquire lowers SignalState by one: 1 is free, 0 is held once, and -1 is held twice.
        return header->SignalState > 0 || mutex->OwnerThread == KeGetCurrentThread();
    }
    return header->SignalState > 0;
}

// The side effect of a satisfied wait: auto-reset, ownership, count.
void Satisfy(DISPATCHER_HEADER* header) {
    // Notification events and thread objects take the default branch and stay signalled, which
    // lets every waiter through. A synchronization event resets, so only the first waiter
    // satisfied under the lock passes.
    switch (header->Type) {
    case DispatcherSynchronizationEvent:
        NtSetSignalState(header, 0);
        break;
    case DispatcherMutant:
        NtSetSignalState(header, header->SignalState - 1);
        reinterpret_cast<KMUTEX*>(header)->OwnerThread = KeGetCurrentThread();
        break;
    case DispatcherSemaphore:
        NtSetSignalState(header, header->SignalState - 1);
        break;
    default:
        break;
    }
}

} // namespace

// A single lock guards every signal state and ownership field, so a wait's test and its
// satisfaction are atomic with respect to every setter.
std::mutex& NtDispatcherLock() {
    static std::mutex lock;
    return lock;
}

void NtDispatcherSignalled(const void* object) {
    // notify_all is used because a bucket is shared: waking a single thread could pick a waiter
    // for another object and leave this object's waiter asleep.
    BucketOf(object).notify_all();
}

bool NtWaitAllowedHere(bool mayBlock, const char* what) {
    KIRQL irql = KeGetCurrentIrql();
    // Blocking waits need APC_LEVEL or below, while a zero time-out poll is allowed up to
    // DISPATCH_LEVEL. When this returns false, callers skip the operation.
    if (mayBlock ? irql <= APC_LEVEL : irql <= DISPATCH_LEVEL)
        return true;
    NtVerifierReport(VerifierRule::WaitAtRaisedIrql, "%s at IRQL %u", what, irql);
    return false;
}

PKTHREAD KeGetCurrentThread();

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    event->Header.Type =
        type == NotificationEvent ? DispatcherNotificationEvent : DispatcherSynchronizationEvent;
    NtSetSignalState(&event->Header, state ? 1 : 0);
}

LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN) {
    LONG previous;
    {
        std::lock_guard<std::mutex> guard(NtDispatcherLock());
        // The state before setting is returned, so it is 1 if the event was already set.
        previous = event->Header.SignalState;
        NtSetSignalState(&event->Header, 1);
    }
    // Woken after the lock is free, so the waiter does not wake into a held
    // lock; only the address is used, the event may be gone by now.
    NtDispatcherSignalled(event);
    return previous;
}

LONG KeResetEvent(PKEVENT event) {
    std::lock_guard<std::mutex> guard(NtDispatcherLock());
    LONG previous = event->Header.SignalState;
    NtSetSignalState(&event->Header, 0);
    return previous;
}

void KeClearEvent(PKEVENT event) {
    KeResetEvent(event);
}

LONG KeReadStateEvent(PKEVENT event) {
    std::lock_guard<std::mutex> guard(NtDispatcherLock());
    return event->Header.SignalState;
}

void KeInitializeMutex(PKMUTEX mutex, ULONG level) {
    mutex->Header.Type = DispatcherMutant;
    NtSetSignalState(&mutex->Header, 1);
    mutex->OwnerThread = nullptr;
    mutex->Level = static_cast<LONG>(level);
}

LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN) {
    std::unique_lock<std::mutex> guard(NtDispatcherLock());
    // Releasing a free mutex (SignalState 1), or one owned by another thread, is refused: the
    // state is left alone and 0 is returned.
    if (mutex->OwnerThread != KeGetCurrentThread() || mutex->Header.SignalState > 0) {
        guard.unlock();
        NtVerifierReport(VerifierRule::MutexNotOwner, "KMUTEX %p", static_cast<void*>(mutex));
        return 0;
    }
    LONG previous = mutex->Header.SignalState;
    NtSetSignalState(&mutex->Header, previous + 1);
    // Only the last of nested releases frees the mutex. From -1, the first release leaves 0 with
    // the thread still owning it and wakes nobody; the next release reaches 1, clears the owner
    // and wakes waiters.
    if (previous + 1 == 1) {
        mutex->OwnerThread = nullptr;
        guard.unlock();
        NtDispatcherSignalled(mutex);
    }
    return previous;
}

LONG KeReadStateMutex(PKMUTEX mutex) {
    std::lock_guard<std::mutex> guard(NtDispatcherLock());
    return mutex->Header.SignalState;
}

void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit) {
    semaphore->Header.Type = DispatcherSemaphore;
    NtSetSignalState(&semaphore->Header, count);
    semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN) {
    std::unique_lock<std::mutex> guard(NtDispatcherLock());
    LONG previous = semaphore->Header.SignalState;
    // The test is written as previous > Limit - adjustment so the sum cannot overflow. With a
    // limit of 4 and a count of 3, an adjustment of 1 gives 4 and an adjustment of 2 bug-checks.
    // Zero or negative adjustments also bug-check, and the count is left unchanged.
    if (adjustment <= 0 || previous > semaphore->Limit - adjustment) {
        guard.unlock();
        KeBugCheckEx(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x2000 /* semaphore limit */,
                     reinterpret_cast<ULONG_PTR>(semaphore), static_cast<ULONG_PTR>(adjustment), 0);
        return previous;
    }
    NtSetSignalState(&semaphore->Header, previous + adjustment);
    guard.unlock();
    NtDispatcherSignalled(semaphore);
    return previous;
}

LONG KeReadStateSemaphore(PKSEMAPHORE semaphore) {
    std::lock_guard<std::mutex> guard(NtDispatcherLock());
    return semaphore->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
    // Only a zero time-out is a poll that never sleeps, and it alone is allowed at DISPATCH_LEVEL.
    bool mayBlock = !timeout || timeout->QuadPart != 0;
    if (!NtWaitAllowedHere(mayBlock, "KeWaitForSingleObject"))
        return STATUS_TIMEOUT;
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    Clock::time_point deadline;
    bool timed = DeadlineOf(timeout, deadline);
    // The bucket depends only on the address, so it is looked up before the lock is taken.
    std::condition_variable& bucket = BucketOf(header);
    std::unique_lock<std::mutex> guard(NtDispatcherLock());
    if (mayBlock && !IsSignalled(header)) {
        // The signal usually comes within microseconds (a request completing on
        // the bus thread): watch for it before sleeping. The state read here is
        // only a hint; the lock decides below.
        guard.unlock();
        nt_spin::SpinBriefly(
            [header] { return __atomic_load_n(&header->SignalState, __ATOMIC_ACQUIRE) > 0; });
        guard.lock();
    }
    // The state is checked again after every wake, because the bucket is shared with other objects
    // and condition variables may wake spuriously.
    while (!IsSignalled(header)) {
        if (!timed) {
            bucket.wait(guard);
        } else if (bucket.wait_until(guard, deadline) == std::cv_status::timeout && !IsSignalled(header)) {
            return STATUS_TIMEOUT;
        }
    }
    // The wait is satisfied while the lock is still held, so no other waiter can consume the same
    // signal.
    Satisfy(header);
    return STATUS_SUCCESS;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
    if (!NtWaitAllowedHere(true, "KeDelayExecutionThread"))
        return STATUS_SUCCESS;
    Clock::time_point deadline;
    if (DeadlineOf(interval, deadline))
        std::this_thread::sleep_until(deadline);
    return STATUS_SUCCESS;
}

// This busy-waits without yielding and without checking IRQL.
void KeStallExecutionProcessor(ULONG microSeconds) {
    auto until = Clock::now() + std::chrono::microseconds(microSeconds);
    while (Clock::now() < until) {
    }
}

void KeQuerySystemTime(PLARGE_INTEGER currentTime) {
    currentTime->QuadPart = SystemTimeNow();
}

void ExInitializeFastMutex(PFAST_MUTEX fastMutex) {
    fastMutex->Count = 1;
    fastMutex->Owner = nullptr;
    fastMutex->Contention = 0;
    fastMutex->OldIrql = PASSIVE_LEVEL;
}

void ExAcquireFastMutex(PFAST_MUTEX fastMutex) {
    if (!NtWaitAllowedHere(true, "ExAcquireFastMutex"))
        return;
    KIRQL old;
    // IRQL is raised before waiting, so the thread stays at APC_LEVEL both while blocked and while
    // holding the mutex.
    KeRaiseIrql(APC_LEVEL, &old);
    std::unique_lock<std::mutex> guard(NtDispatcherLock());
    // Contention counts acquisitions that found the mutex held, once per acquisition no matter how
    // many times the thread wakes.
    if (fastMutex->Count != 1)
        ++fastMutex->Contention;
    BucketOf(fastMutex).wait(guard, [fastMutex] { return fastMutex->Count == 1; });
    fastMutex->Count = 0;
    fastMutex->Owner = KeGetCurrentThread();
    // The level from before the raise is stored in the mutex, and ExReleaseFastMutex restores it;
    // the caller does not.
    fastMutex->OldIrql = old;
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX fastMutex) {
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    std::lock_guard<std::mutex> guard(NtDispatcherLock());
    // If the mutex is held, the raise is undone and FALSE is returned at once.
    if (fastMutex->Count != 1) {
        KeLowerIrql(old);
        return FALSE;
    }
    fastMutex->Count = 0;
    fastMutex->Owner = KeGetCurrentThread();
    fastMutex->OldIrql = old;
    return TRUE;
}

void ExReleaseFastMutex(PFAST_MUTEX fastMutex) {
    KIRQL old;
    {
        std::unique_lock<std::mutex> guard(NtDispatcherLock());
        // The release is refused unless this thread holds the mutex (Owner is this thread and
        // Count is 0). In that case the mutex state and IRQL stay as they were.
        if (fastMutex->Owner != KeGetCurrentThread() || fastMutex->Count != 0) {
            guard.unlock();
            NtVerifierReport(VerifierRule::MutexNotOwner, "FAST_MUTEX %p", static_cast<void*>(fastMutex));
            return;
        }
        old = static_cast<KIRQL>(fastMutex->OldIrql);
        fastMutex->Owner = nullptr;
        fastMutex->Count = 1;
    }
    // Waiters are woken after the dispatcher lock is dropped, and IRQL is lowered last, to the
    // level saved at acquisition.
    NtDispatcherSignalled(fastMutex);
    KeLowerIrql(old);
}
