// System threads: a std::thread per system thread, a reference-counted thread
// object that becomes signalled once the start routine has returned (or the
// thread called PsTerminateSystemThread), and a small handle table.
#include "device_object.h"
#include "kernel_objects.h"
#include "pool.h"
#include "verifier.h"

#include <map>
#include <thread>
#include <vector>

namespace {

// Unwinds a system thread that called PsTerminateSystemThread.
struct ThreadTermination {
    // The exit status passed to PsTerminateSystemThread, carried by the exception up to
    // RunSystemThread.
    NTSTATUS status;
};

// Guards g_handles and g_nextHandle together, so each handle number is handed out once.
std::mutex g_handleLock;
std::map<uintptr_t, PKTHREAD> g_handles;
// Handles count up from 0x100 in steps of 4 and are never reused, so a null handle never names a
// thread.
uintptr_t g_nextHandle = 0x100;
// Changed atomically and separately from the vector, so NtSystemThreadsRunning can read it without
// a lock.
LONG g_running = 0;
std::mutex g_runningLock;
// The vector holds no reference of its own: each entry is erased before its thread drops the
// running thread's reference.
std::vector<PKTHREAD> g_runningThreads;

// Set only on threads started by PsCreateSystemThread; on every other thread it stays null.
thread_local PKTHREAD t_current = nullptr;

PKTHREAD NewThreadObject(bool system) {
    auto* thread = new KTHREAD{};
    thread->Header.Type = DispatcherThread;
    NtSetSignalState(&thread->Header, 0);
    // The object starts unsignalled, with one reference that belongs to its creator.
    thread->RefCount = 1;
    thread->SystemThread = system;
    return thread;
}

// Thread objects of threads the kernel did not start: made on first use, released at thread exit.
struct ForeignThread {
    PKTHREAD object = nullptr;
    // Runs at thread exit and drops the reference made by KeGetCurrentThread; anyone else holding
    // a reference keeps the object alive. Nothing here ever signals these objects.
    ~ForeignThread() {
        if (object)
            ObDereferenceObject(object);
    }
};
thread_local ForeignThread t_foreign;

void SignalEnded(PKTHREAD thread) {
    {
        std::lock_guard<std::mutex> guard(NtDispatcherLock());
        NtSetSignalState(&thread->Header, 1);
    }
    NtDispatcherSignalled(thread);
}

void RunSystemThread(PKTHREAD thread) {
    // Set before the start routine runs, so KeGetCurrentThread inside it returns this object and
    // PsTerminateSystemThread accepts the call.
    t_current = thread;
    try {
        thread->StartRoutine(thread->StartContext);
    } catch (const ThreadTermination&) {
    }
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        NtVerifierReport(VerifierRule::IrqlLowerToHigher, "system thread ended at IRQL %u",
                         KeGetCurrentIrql());
    {
        std::lock_guard<std::mutex> guard(g_runningLock);
        // The thread leaves the running list and count before its object is signalled, so a thread
        // woken by that signal no longer counts it.
        std::erase(g_runningThreads, thread);
    }
    InterlockedDecrement(&g_running);
    SignalEnded(thread);
    // This reference is dropped last, because SignalEnded still used the object.
    ObDereferenceObject(thread); // the running thread's own reference
}

} // namespace

static OBJECT_TYPE* g_threadTypeTag = nullptr;
POBJECT_TYPE* PsThreadType = &g_threadTypeTag;

PKTHREAD KeGetCurrentThread() {
    if (t_current)
        return t_current;
    // Other threads get an object made on first call and kept per thread, so a thread always sees
    // the same address; spin-lock and mutex ownership rely on that.
    if (!t_foreign.object)
        t_foreign.object = NewThreadObject(false);
    return t_foreign.object;
}

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID,
                              PKSTART_ROUTINE startRoutine, PVOID startContext) {
    if (!NtWaitAllowedHere(true, "PsCreateSystemThread"))
        return STATUS_INVALID_DEVICE_STATE;
    PKTHREAD thread = NewThreadObject(true);
    thread->StartRoutine = startRoutine;
    thread->StartContext = startContext;
    thread->RefCount = 3; // the handle, the running thread, and ours until the handle is published
    {
        std::lock_guard<std::mutex> guard(g_handleLock);
        uintptr_t handle = g_nextHandle;
        g_nextHandle += 4;
        g_handles[handle] = thread;
        *threadHandle = reinterpret_cast<HANDLE>(handle);
    }
    // The thread is counted and listed before it can run, so it is never missing from either while
    // its routine runs.
    InterlockedIncrement(&g_running);
    {
        std::lock_guard<std::mutex> guard(g_runningLock);
        g_runningThreads.push_back(thread);
    }
    try {
        std::thread(RunSystemThread, thread).detach();
    } catch (const std::system_error&) {
        {
            std::lock_guard<std::mutex> guard(g_runningLock);
            std::erase(g_runningThreads, thread);
        }
        InterlockedDecrement(&g_running);
        // The handle's reference goes with ZwClose, and the two calls below drop the running
        // thread's reference and ours, taking the count from 3 to zero and freeing the object.
        ZwClose(*threadHandle);
        ObDereferenceObject(thread);
        ObDereferenceObject(thread);
        *threadHandle = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // On success, only the handle's reference and the running thread's reference remain.
    ObDereferenceObject(thread);
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus) {
    if (!t_current)
        KeBugCheckEx(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x3000 /* not a system thread */, 0, 0, 0);
    // The exception unwinds the start routine's frames up to RunSystemThread; a catch-all inside
    // the routine would stop it on the way.
    throw ThreadTermination{exitStatus};
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE, KPROCESSOR_MODE, PVOID* object,
                                   PVOID) {
    // The reference is taken under the handle lock, so a concurrent ZwClose cannot free the object
    // between lookup and increment. Access and type are not checked, and the caller owes an
    // ObDereferenceObject.
    std::lock_guard<std::mutex> guard(g_handleLock);
    auto found = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    if (found == g_handles.end())
        return STATUS_INVALID_HANDLE;
    InterlockedIncrement(&found->second->RefCount);
    *object = found->second;
    return STATUS_SUCCESS;
}

void ObReferenceObject(PVOID object) {
    // The first byte tells the two kinds apart: any value other than IO_TYPE_DEVICE is taken as a
    // thread object's Header.Type.
    auto type = *static_cast<UCHAR*>(object);
    if (type == IO_TYPE_DEVICE)
        InterlockedIncrement(&static_cast<PDEVICE_OBJECT>(object)->ReferenceCount);
    else
        InterlockedIncrement(&static_cast<PKTHREAD>(object)->RefCount);
}

void ObDereferenceObject(PVOID object) {
    auto type = *static_cast<UCHAR*>(object);
    if (type == IO_TYPE_DEVICE) {
        NtDereferenceDeviceObject(static_cast<PDEVICE_OBJECT>(object));
        return;
    }
    auto* thread = static_cast<PKTHREAD>(object);
    // Dropping the last reference deletes the thread object.
    if (InterlockedDecrement(&thread->RefCount) == 0)
        delete thread;
}

NTSTATUS ZwClose(HANDLE handle) {
    PKTHREAD thread;
    {
        std::lock_guard<std::mutex> guard(g_handleLock);
        auto found = g_handles.find(reinterpret_cast<uintptr_t>(handle));
        // Closing a handle twice returns STATUS_INVALID_HANDLE the second time.
        if (found == g_handles.end())
            return STATUS_INVALID_HANDLE;
        thread = found->second;
        g_handles.erase(found);
    }
    // The reference is dropped outside the handle lock, because this may delete the thread object.
    ObDereferenceObject(thread);
    return STATUS_SUCCESS;
}

LONG NtSystemThreadsRunning() {
    return __atomic_load_n(&g_running, __ATOMIC_SEQ_CST);
}

LONG NtSystemThreadsRunningIn(uintptr_t start, uintptr_t end) {
    std::lock_guard<std::mutex> guard(g_runningLock);
    LONG count = 0;
    for (PKTHREAD thread : g_runningThreads) {
        auto routine = reinterpret_cast<uintptr_t>(thread->StartRoutine);
        // The range is half-open: with start 0x1000 and end 0x2000, a routine at 0x1FFF counts and
        // one at 0x2000 does not.
        count += routine >= start && routine < end;
    }
    return count;
}
