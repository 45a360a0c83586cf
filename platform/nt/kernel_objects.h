// Layout of kernel objects that only the stand-in kernel itself looks into.
#pragma once

#include "sync.h"
#include "system_thread.h"

#include <condition_variable>
#include <mutex>

struct KTHREAD {
    DISPATCHER_HEADER Header; // signalled when the thread has ended
    LONG RefCount;
    bool SystemThread;
    PKSTART_ROUTINE StartRoutine;
    PVOID StartContext;
};

// The dispatcher database: one lock for every object's state; a waiter sleeps
// on a condition chosen by its object's address.
std::mutex& NtDispatcherLock();
// Changes an object's state (dispatcher lock held). Stored atomically: a waiter about to sleep
// watches the state for a moment without the lock.
inline void NtSetSignalState(DISPATCHER_HEADER* header, LONG state) {
    __atomic_store_n(&header->SignalState, state, __ATOMIC_RELEASE);
}
// Wakes the waiters of `object` to re-check it (lock held or not; only the address is used).
void NtDispatcherSignalled(const void* object);

// Ends a wait forever at raised IRQL before it deadlocks; returns false when the wait must not happen.
bool NtWaitAllowedHere(bool mayBlock, const char* what);
