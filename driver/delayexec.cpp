// CDelayedExecution: the driver's worker thread. Completion routines queue
// work here that must run at PASSIVE_LEVEL.
#include "DrvClass.h"

CDelayedExecution::CDelayedExecution() {
    KeInitializeEvent(&m_WorkEvent, SynchronizationEvent, FALSE);
}

CDelayedExecution::~CDelayedExecution() {
    if (m_pThread)
        Stop();
}

bool CDelayedExecution::Start() {
    HANDLE handle;
    if (!NT_SUCCESS(
            PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, WorkerLoop, this)))
        return false;
    NTSTATUS status =
        ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &m_pThread, nullptr);
    ZwClose(handle);
    if (!NT_SUCCESS(status)) {
        // Without a reference the thread cannot be waited for: stop it by its flag and leave.
        InterlockedExchange(&m_lStop, 1);
        KeSetEvent(&m_WorkEvent, IO_NO_INCREMENT, FALSE);
        m_pThread = nullptr;
        return false;
    }
    return true;
}

bool CDelayedExecution::Queue(void (*routine)(PVOID), PVOID context) {
    CLockGuard guard(m_Lock);
    bool wasEmpty = m_Work.Count() == 0;
    if (!m_Work.Append(ROUTINE_PAIR{routine, context}))
        return false;
    if (wasEmpty)
        KeSetEvent(&m_WorkEvent, IO_NO_INCREMENT, FALSE);
    return true;
}

void CDelayedExecution::WorkerLoop(PVOID context) {
    auto* self = static_cast<CDelayedExecution*>(context);
    while (!self->Stopping()) {
        KeWaitForSingleObject(&self->m_WorkEvent, Executive, KernelMode, FALSE, nullptr);
        DrvTrace("Fire DelayedExecution");
        for (;;) {
            ROUTINE_PAIR work;
            {
                CLockGuard guard(self->m_Lock);
                auto* head = self->m_Work.Head();
                if (!head)
                    break;
                work = head->value;
                self->m_Work.Remove(head);
            }
            work.pRoutine(work.pContext);
        }
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void CDelayedExecution::Stop() {
    if (!m_pThread)
        return;
    InterlockedExchange(&m_lStop, 1);
    KeSetEvent(&m_WorkEvent, IO_NO_INCREMENT, FALSE);
    // The thread object is signalled only after the thread has left the driver's code.
    KeWaitForSingleObject(m_pThread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(m_pThread);
    m_pThread = nullptr;
}
