// Dispatcher objects (events, mutexes, semaphores, thread objects), fast
// mutexes, waits and delays, spin locks.
//
// Waiting with a non-zero time-out above APC_LEVEL, acquiring a fast mutex
// above APC_LEVEL, or a spin lock above DISPATCH_LEVEL, are verifier faults.
#pragma once

#include "interlocked.h"
#include "irql.h"
#include "nt_status.h"
#include "nt_types.h"

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum KWAIT_REASON { Executive = 0, UserRequest = 6, Suspended = 5 };

enum : UCHAR {
    DispatcherNotificationEvent = 0,
    DispatcherSynchronizationEvent = 1,
    DispatcherMutant = 2,
    DispatcherSemaphore = 5,
    DispatcherThread = 6,
};

struct DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Reserved[3];
    LONG SignalState;
};

struct KEVENT {
    DISPATCHER_HEADER Header;
};
typedef KEVENT* PKEVENT;

struct KTHREAD;
typedef KTHREAD* PKTHREAD;
typedef KTHREAD* PETHREAD;

struct KMUTEX {
    DISPATCHER_HEADER Header; // SignalState 1 = free
    PKTHREAD OwnerThread;
    LONG Level;
};
typedef KMUTEX* PKMUTEX;
typedef KMUTEX KMUTANT;

struct KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit;
};
typedef KSEMAPHORE* PKSEMAPHORE;

struct FAST_MUTEX {
    LONG Count; // 1 = free
    PKTHREAD Owner;
    ULONG Contention;
    ULONG OldIrql;
};
typedef FAST_MUTEX* PFAST_MUTEX;

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PKEVENT event, KPRIORITY increment, BOOLEAN wait);
LONG KeResetEvent(PKEVENT event);
void KeClearEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);

void KeInitializeMutex(PKMUTEX mutex, ULONG level);
// Releasing a mutex this thread does not own is a verifier fault.
LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PKMUTEX mutex);

void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit);
LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(PKSEMAPHORE semaphore);

// timeout: null = forever, negative = relative in 100 ns units, 0 = poll, positive = absolute system time.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout);
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER interval);
void KeStallExecutionProcessor(ULONG microSeconds);
void KeQuerySystemTime(PLARGE_INTEGER currentTime);

void ExInitializeFastMutex(PFAST_MUTEX fastMutex);
void ExAcquireFastMutex(PFAST_MUTEX fastMutex); // raises to APC_LEVEL
void ExReleaseFastMutex(PFAST_MUTEX fastMutex);
BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX fastMutex);

void KeInitializeSpinLock(PKSPIN_LOCK spinLock);
void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql);
KIRQL KfAcquireSpinLock(PKSPIN_LOCK spinLock);
void KfReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock);
BOOLEAN NtSpinLockHeldByCurrentThread(PKSPIN_LOCK spinLock);

// The thread object of the calling thread (system threads and any other thread alike).
PKTHREAD KeGetCurrentThread();
#define PsGetCurrentThread() KeGetCurrentThread()
