// CRemoveLock: admits requests until removal begins; Wait blocks the remove
// handler until every admitted request has left.
#include "DrvClass.h"

CRemoveLock::CRemoveLock() {
    KeInitializeEvent(&m_Event, NotificationEvent, FALSE);
    m_WaitSlice.QuadPart = -10LL * 1000 * 1000 * 10; // one 10-second unit, relative
}

NTSTATUS CRemoveLock::Acquire() {
    InterlockedIncrement(&m_lCount);
    if (m_bRemoved) {
        Release();
        return STATUS_DELETE_PENDING;
    }
    return STATUS_SUCCESS;
}

void CRemoveLock::Release() {
    LONG count = InterlockedDecrement(&m_lCount);
    if (count < 0)
        KeBugCheckEx(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1000 /* remove lock released too often */,
                     reinterpret_cast<ULONG_PTR>(this), 0, 0);
    if (count == 0) {
        m_bDrained = true;
        KeSetEvent(&m_Event, IO_NO_INCREMENT, FALSE);
    }
}

void CRemoveLock::ReleaseUnlessDrained() {
    if (!m_bDrained)
        Release();
}

void CRemoveLock::Wait() {
    DrvTrace("Waiting for CRemoveLock::Wait()\n");
    m_bRemoved = true;
    Release(); // the bias
    while (InterlockedCompareExchange(&m_lCount, 0, 0) > 0)
        KeWaitForSingleObject(&m_Event, Executive, KernelMode, TRUE, &m_WaitSlice);
    m_bDrained = true;
    DrvTrace("Returned from CRemoveLock::Wait()\n");
}
