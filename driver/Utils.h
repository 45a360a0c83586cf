// Driver support services of the framework: the tracing pool allocator
// (CMemTrace), the trace hook, the lock wrappers with their scoped guard,
// and the exit list that replaces the C++ run-time's static destruction.
// Everything allocates from non-paged pool, so it works up to DISPATCH_LEVEL.
#pragma once

#include "nt_kernel.h"

// ---- trace hook ------------------------------------------------------------
// One routine for every framework message: a format with %s %d %x %2x, plus
// %I (an IRP, shown as "IRP %p") and %T (a file object, shown as its file
// name). %d takes an int, %x and %2x a ULONG_PTR (addresses included).
// Debug builds print to standard error; release builds print nothing.
void DrvTrace(const char* format, ...);
// Debug builds: where rendered lines go instead of standard error (null: back to standard
// error, printed only when QV70_DRIVER_TRACE is set). Lets tests read the framework's messages.
typedef void (*PDRV_TRACE_SINK)(const char* line);
void DrvSetTraceSink(PDRV_TRACE_SINK sink);

// ---- tracing allocator ------------------------------------------------------
constexpr ULONG DRV_POOL_TAG = 0x206D6457; // "Wdm "

struct MEMBLOCK {
    MEMBLOCK* pNext;
    MEMBLOCK* pPrev;
    void* pUser;
    ULONG uSize;
    char* pszFilename;
    ULONG uLine;
};

class CMemTrace {
public:
    CMemTrace();
    ~CMemTrace();

    // Null when the size does not fit with header and guards, or without memory.
    static void* Allocate(size_t size, const char* pszModule, int line);
    // Checks the guards (a trace names the allocating module and line when they were overwritten).
    static void Free(void* p);
    // At unload: deactivates the tracer, traces and frees every block left. Blocks freed after this are
    // ignored.
    static void ReportAndReleaseAll();

    static bool IsActive();
    static ULONG BlockCount();

private:
    KSPIN_LOCK m_Lock;
    MEMBLOCK* m_pHead;
    ULONG m_uCount;
    bool m_bActive;
};

// Base of every framework object: allocated through the tracer, tagged with module and line.
class CDrvObject {
public:
    // noexcept: a failed allocation gives null instead of constructing at null.
    static void* operator new(size_t size, const char* pszModule, int line) noexcept {
        return CMemTrace::Allocate(size, pszModule, line);
    }
    static void operator delete(void* p) { CMemTrace::Free(p); }
    static void operator delete(void* p, const char*, int) { CMemTrace::Free(p); }
    virtual ~CDrvObject() = default;
};
#define DRV_NEW new (__FILE__, __LINE__)

// ---- locks -------------------------------------------------------------------
class CLock {
public:
    virtual ~CLock() = default;
    virtual void Acquire() = 0;
    virtual void Release() = 0;
};

// A kernel mutex: PASSIVE_LEVEL only; counts holders and waiters.
class CKernelMutex : public CLock {
public:
    CKernelMutex() { KeInitializeMutex(&m_Mutex, 1); }
    void Acquire() override;
    void Release() override;
    LONG Users() const { return m_lUsers; }

private:
    KMUTEX m_Mutex;
    LONG m_lUsers = 0;
};

// A fast mutex: raises to APC_LEVEL while held, so no synchronous IRP may be
// waited for under it (its completion could not be delivered).
class CFastMutex : public CLock {
public:
    CFastMutex() { ExInitializeFastMutex(&m_Mutex); }
    void Acquire() override;
    void Release() override;

private:
    FAST_MUTEX m_Mutex;
    LONG m_lUsers = 0;
};

// A spin lock: any IRQL up to DISPATCH_LEVEL; keeps the IRQL to go back to.
class CSpinLock : public CLock {
public:
    CSpinLock() { KeInitializeSpinLock(&m_Lock); }
    void Acquire() override;
    void Release() override;
    bool IsHeld() const { return m_bHeld; }

private:
    KSPIN_LOCK m_Lock;
    KIRQL m_OldIrql = PASSIVE_LEVEL;
    bool m_bHeld = false;
};

class CLockGuard {
public:
    explicit CLockGuard(CLock& lock) : m_Lock(lock) { m_Lock.Acquire(); }
    ~CLockGuard() { Unlock(); }
    void Unlock() {
        if (m_bHeld) {
            m_bHeld = false;
            m_Lock.Release();
        }
    }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    CLock& m_Lock;
    bool m_bHeld = true;
};

// ---- static objects and exit routines -----------------------------------------
typedef void (*PVFV)();

struct ROUTINE_TABLE {
    const PVFV* pBegin;
    const PVFV* pEnd;
};

// At driver entry: empties the exit list and runs the constructor tables (null entries skipped).
void DrvRunStaticConstructors(const ROUTINE_TABLE* tables, int count);
// 0 when registered, -1 without memory (the failure flag is then set).
int DrvAtExit(PVFV routine);
bool DrvExitListFailed();
// At unload: the destructor tables first, then the exit routines in slot order. The leak
// report is an exit routine, so it runs after every static destructor has freed its members.
void DrvRunStaticDestructors(const ROUTINE_TABLE* tables, int count);
