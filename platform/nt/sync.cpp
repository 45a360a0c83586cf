// Dispatcher objects and waits of the stand-in kernel.
#include "kernel_objects.h"
#include "verifier.h"

#include <chrono>
#include <thread>

namespace {

std::condition_variable g_dispatcherCondition;

using Clock = std::chrono::steady_clock;

// Kernel time is in 100 ns units since 1601; only differences matter here.
LONGLONG SystemTimeNow() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100 +
           116444736000000000LL;
}

// The deadline of a time-out as the platform encodes it; nullopt = forever.
bool DeadlineOf(PLARGE_INTEGER timeout, Clock::time_point& deadline) {
    if (!timeout)
        return false;
    LONGLONG units = timeout->QuadPart;
    if (units > 0)
        units = -(units - SystemTimeNow());
    LONGLONG nanoseconds = units < 0 ? -units * 100 : 0;
    deadline = Clock::now() + std::chrono::nanoseconds(nanoseconds);
    return true;
}

bool IsSignalled(DISPATCHER_HEADER* header) {
    if (header->Type == DispatcherMutant) {
        auto* mutex = reinterpret_cast<KMUTEX*>(header);
        return header->SignalState > 0 || mutex->OwnerThread == KeGetCurrentThread();
    }
    return header->SignalState > 0;
}

// The side effect of a satisfied wait: auto-reset, ownership, count.
void Satisfy(DISPATCHER_HEADER* header) {
    switch (header->Type) {
    case DispatcherSynchronizationEvent:
        header->SignalState = 0;
        break;
    case DispatcherMutant:
        --header->SignalState;
        reinterpret_cast<KMUTEX*>(header)->OwnerThread = KeGetCurrentThread();
        break;
    case DispatcherSemaphore:
        --header->SignalState;
        break;
    default:
        break;
    }
}

} // namespace

std::mutex& NtDispatcherLock() {
    static std::mutex lock;
    return lock;
}

void NtDispatcherSignalled() {
    g_dispatcherCondition.notify_all();
}

bool NtWaitAllowedHere(bool mayBlock, const char* what) {
    KIRQL irql = KeGetCurrentIrql();
    if (mayBlock ? irql <= APC_LEVEL : irql <= DISPATCH_LEVEL)
        return true;
    NtVerifierReport(VerifierRule::WaitAtRaisedIrql, "%s at IRQL %u", what, irql);
    return false;
}

PKTHREAD KeGetCurrentThread();

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    event->Header.Type =
        type == NotificationEvent ? DispatcherNotificationEvent : DispatcherSynchronizationEvent;
    event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN) {
    std::lock_guard<std::mutex> guard(NtDispatcherLock());
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 1;
    NtDispatcherSignalled();
    return previous;
}

LONG KeResetEvent(PKEVENT event) {
    std::lock_guard<std::mutex> guard(NtDispatcherLock());
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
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
    mutex->Header.SignalState = 1;
    mutex->OwnerThread = nullptr;
    mutex->Level = static_cast<LONG>(level);
}

LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN) {
    std::unique_lock<std::mutex> guard(NtDispatcherLock());
    if (mutex->OwnerThread != KeGetCurrentThread() || mutex->Header.SignalState > 0) {
        guard.unlock();
        NtVerifierReport(VerifierRule::MutexNotOwner, "KMUTEX %p", static_cast<void*>(mutex));
        return 0;
    }
    LONG previous = mutex->Header.SignalState;
    if (++mutex->Header.SignalState == 1) {
        mutex->OwnerThread = nullptr;
        NtDispatcherSignalled();
    }
    return previous;
}

LONG KeReadStateMutex(PKMUTEX mutex) {
    std::lock_guard<std::mutex> guard(NtDispatcherLock());
    return mutex->Header.SignalState;
}

void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit) {
    semaphore->Header.Type = DispatcherSemaphore;
    semaphore->Header.SignalState = count;
    semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN) {
    std::unique_lock<std::mutex> guard(NtDispatcherLock());
    LONG previous = semaphore->Header.SignalState;
    if (adjustment <= 0 || previous > semaphore->Limit - adjustment) {
        guard.unlock();
        KeBugCheckEx(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x2000 /* semaphore limit */,
                     reinterpret_cast<ULONG_PTR>(semaphore), static_cast<ULONG_PTR>(adjustment), 0);
        return previous;
    }
    semaphore->Header.SignalState += adjustment;
    NtDispatcherSignalled();
    return previous;
}

LONG KeReadStateSemaphore(PKSEMAPHORE semaphore) {
    std::lock_guard<std::mutex> guard(NtDispatcherLock());
    return semaphore->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
    bool mayBlock = !timeout || timeout->QuadPart != 0;
    if (!NtWaitAllowedHere(mayBlock, "KeWaitForSingleObject"))
        return STATUS_TIMEOUT;
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    Clock::time_point deadline;
    bool timed = DeadlineOf(timeout, deadline);
    std::unique_lock<std::mutex> guard(NtDispatcherLock());
    while (!IsSignalled(header)) {
        if (!timed) {
            g_dispatcherCondition.wait(guard);
        } else if (g_dispatcherCondition.wait_until(guard, deadline) == std::cv_status::timeout &&
                   !IsSignalled(header)) {
            return STATUS_TIMEOUT;
        }
    }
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
    KeRaiseIrql(APC_LEVEL, &old);
    std::unique_lock<std::mutex> guard(NtDispatcherLock());
    if (fastMutex->Count != 1)
        ++fastMutex->Contention;
    g_dispatcherCondition.wait(guard, [fastMutex] { return fastMutex->Count == 1; });
    fastMutex->Count = 0;
    fastMutex->Owner = KeGetCurrentThread();
    fastMutex->OldIrql = old;
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX fastMutex) {
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    std::lock_guard<std::mutex> guard(NtDispatcherLock());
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
        if (fastMutex->Owner != KeGetCurrentThread() || fastMutex->Count != 0) {
            guard.unlock();
            NtVerifierReport(VerifierRule::MutexNotOwner, "FAST_MUTEX %p", static_cast<void*>(fastMutex));
            return;
        }
        old = static_cast<KIRQL>(fastMutex->OldIrql);
        fastMutex->Owner = nullptr;
        fastMutex->Count = 1;
        NtDispatcherSignalled();
    }
    KeLowerIrql(old);
}
