// Lock wrappers of the framework.
#include "Utils.h"

void CKernelMutex::Acquire() {
    // m_lUsers counts threads that are waiting for or holding the mutex, so it rises before the
    // wait.
    InterlockedIncrement(&m_lUsers);
    KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
}

void CKernelMutex::Release() {
    KeReleaseMutex(&m_Mutex, FALSE);
    InterlockedDecrement(&m_lUsers);
}

void CFastMutex::Acquire() {
    InterlockedIncrement(&m_lUsers);
    ExAcquireFastMutex(&m_Mutex);
}

void CFastMutex::Release() {
    ExReleaseFastMutex(&m_Mutex);
    InterlockedDecrement(&m_lUsers);
}

void CSpinLock::Acquire() {
    KIRQL old;
    KeAcquireSpinLock(&m_Lock, &old);
    // The old IRQL is stored only once the lock is held, since only the holder writes it and
    // Release restores it.
    m_OldIrql = old;
    m_bHeld = true;
}

void CSpinLock::Release() {
    m_bHeld = false;
    KeReleaseSpinLock(&m_Lock, m_OldIrql);
}
