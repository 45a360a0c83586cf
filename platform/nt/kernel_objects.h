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

// The dispatcher database: one lock and one condition for every wait, as
// simple as it is correct; waits are rare on the hot paths.
std::mutex& NtDispatcherLock();
void NtDispatcherSignalled(); // wakes every waiter to re-check its object (lock held or not)

// Ends a wait forever at raised IRQL before it deadlocks; returns false when the wait must not happen.
bool NtWaitAllowedHere(bool mayBlock, const char* what);
