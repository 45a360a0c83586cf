// CMemTrace: every framework allocation carries a header (list links, user
// pointer, size, allocating module and line) and a guard on each side, is
// checked when freed and reported at unload if never freed.
//
// Environment: any IRQL up to DISPATCH_LEVEL (non-paged pool, spin lock).
#include "Utils.h"

#include <new>

namespace {

constexpr size_t kGuardSize = 16;
constexpr UCHAR kFrontGuard = 0xFD;
constexpr UCHAR kBackGuard = 0xCD;
// The header size is rounded up to a multiple of 16, so the front guard and user bytes start at
// 16-byte offsets from the block; for example, a 40-byte MEMBLOCK gives 48.
constexpr size_t kHeaderSize = (sizeof(MEMBLOCK) + 15) & ~size_t{15};

// This is the one tracer that Allocate, Free and BlockCount use. The first constructed instance
// sets it, and its destructor clears it.
CMemTrace* g_pActive = nullptr;
bool g_bDeactivated = false; // the report ran: later frees are of blocks it already released

// Each block holds the header, a 16-byte front guard, uSize user bytes and a 16-byte back guard,
// in that order.
UCHAR* FrontGuard(MEMBLOCK* block) {
    return reinterpret_cast<UCHAR*>(block) + kHeaderSize;
}
// This depends on pUser and uSize, so Allocate sets both before filling the back guard.
UCHAR* BackGuard(MEMBLOCK* block) {
    return static_cast<UCHAR*>(block->pUser) + block->uSize;
}

// One changed byte among the 16 marks the guard as broken.
bool GuardIntact(const UCHAR* guard, UCHAR value) {
    for (size_t i = 0; i < kGuardSize; ++i)
        if (guard[i] != value)
            return false;
    return true;
}

// The name gets its own pool copy so it outlives the caller's string. A null name becomes an empty
// string, and a null return leaves the block nameless.
char* CopyName(const char* pszModule) {
    size_t length = pszModule ? __builtin_strlen(pszModule) : 0;
    auto* copy = static_cast<char*>(ExAllocatePoolWithTag(NonPagedPool, length + 1, DRV_POOL_TAG));
    if (copy) {
        RtlCopyMemory(copy, pszModule ? pszModule : "", length);
        copy[length] = 0;
    }
    return copy;
}

void ReleaseBlock(MEMBLOCK* block) {
    if (block->pszFilename)
        ExFreePoolWithTag(block->pszFilename, DRV_POOL_TAG);
    ExFreePoolWithTag(block, DRV_POOL_TAG);
}

} // namespace

// A second instance stays inactive and leaves the first one in charge.
CMemTrace::CMemTrace() : m_pHead(nullptr), m_uCount(0), m_bActive(false) {
    KeInitializeSpinLock(&m_Lock);
    if (g_pActive) {
        DrvTrace("Error : multiple CMemoryTrace instance");
        return;
    }
    g_pActive = this;
    g_bDeactivated = false;
    m_bActive = true;
}

CMemTrace::~CMemTrace() {
    if (g_pActive == this)
        g_pActive = nullptr;
}

bool CMemTrace::IsActive() {
    return g_pActive && g_pActive->m_bActive;
}

ULONG CMemTrace::BlockCount() {
    return g_pActive ? g_pActive->m_uCount : 0;
}

// Without an active tracer, memory comes bare from the pool with no header; Free's inactive path
// releases such pointers directly.
void* CMemTrace::Allocate(size_t size, const char* pszModule, int line) {
    if (!IsActive()) {
        DrvTrace("CMemTrace is not initialized");
        return ExAllocatePoolWithTag(NonPagedPool, size, DRV_POOL_TAG);
    }
    // The block must hold header, guards and size, and the size must fit its 32-bit field.
    if (size > 0xFFFFFFFFu || size > SIZE_MAX - kHeaderSize - 2 * kGuardSize)
        return nullptr;
    // Example: with a 48-byte header and size 100, the pool block is 48 + 32 + 100 = 180 bytes,
    // and pUser is block + 64.
    auto* block = static_cast<MEMBLOCK*>(
        ExAllocatePoolWithTag(NonPagedPool, kHeaderSize + 2 * kGuardSize + size, DRV_POOL_TAG));
    if (!block) {
        DrvTrace("Cannot allocate Non-paged pool");
        return nullptr;
    }
    block->pszFilename = CopyName(pszModule);
    if (!block->pszFilename)
        DrvTrace("Cannot allocate MEMBLOCK::pszFilename");
    block->uLine = static_cast<ULONG>(line);
    block->uSize = static_cast<ULONG>(size);
    block->pUser = FrontGuard(block) + kGuardSize;
    RtlFillMemory(FrontGuard(block), kGuardSize, kFrontGuard);
    RtlFillMemory(BackGuard(block), kGuardSize, kBackGuard);

    // Header and guards are written before the lock is taken; only the insertion at the list head
    // runs under the spin lock.
    CMemTrace* tracer = g_pActive;
    KIRQL old;
    KeAcquireSpinLock(&tracer->m_Lock, &old);
    block->pPrev = nullptr;
    block->pNext = tracer->m_pHead;
    if (tracer->m_pHead)
        tracer->m_pHead->pPrev = block;
    tracer->m_pHead = block;
    ++tracer->m_uCount;
    KeReleaseSpinLock(&tracer->m_Lock, old);
    return block->pUser;
}

void CMemTrace::Free(void* p) {
    if (!p)
        return;
    if (!IsActive()) {
        if (g_bDeactivated)
            return; // released by the unload report already
        DrvTrace("CMemTrace is not initialized");
        ExFreePoolWithTag(p, DRV_POOL_TAG);
        return;
    }
    // The pointer is found by a walk of the whole list under the lock, so the cost grows with the
    // live blocks.
    CMemTrace* tracer = g_pActive;
    KIRQL old;
    KeAcquireSpinLock(&tracer->m_Lock, &old);
    MEMBLOCK* block = tracer->m_pHead;
    while (block && block->pUser != p)
        block = block->pNext;
    if (!block) {
        KeReleaseSpinLock(&tracer->m_Lock, old);
        return; // not ours: not freed
    }
    // A broken guard is only reported; the block is still unlinked and released.
    if (!GuardIntact(FrontGuard(block), kFrontGuard) || !GuardIntact(BackGuard(block), kBackGuard))
        DrvTrace("Memory block is illegally accessed : [%s / line %d] ADDRESS %x(%d bytes)",
                 block->pszFilename ? block->pszFilename : "", static_cast<int>(block->uLine), block->pUser,
                 static_cast<int>(block->uSize));
    if (block->pPrev)
        block->pPrev->pNext = block->pNext;
    else
        tracer->m_pHead = block->pNext;
    if (block->pNext)
        block->pNext->pPrev = block->pPrev;
    --tracer->m_uCount;
    // The lock is dropped before the pool release, since no list link reaches the block any more.
    KeReleaseSpinLock(&tracer->m_Lock, old);
    ReleaseBlock(block);
}

// The tracer is switched off first, and g_bDeactivated makes later Free calls on these pointers
// return untouched. Each remaining block is then reported as a leak and released.
void CMemTrace::ReportAndReleaseAll() {
    CMemTrace* tracer = g_pActive;
    if (!tracer)
        return;
    KIRQL old;
    KeAcquireSpinLock(&tracer->m_Lock, &old);
    tracer->m_bActive = false;
    g_bDeactivated = true;
    // The loop is driven by the count, so a null head with a nonzero count ends it with a message.
    while (tracer->m_uCount) {
        MEMBLOCK* block = tracer->m_pHead;
        if (!block) {
            DrvTrace("Unexpected : A list is not empty, but the head of the list is NULL");
            break;
        }
        DrvTrace("Memory leaks : [%s / line %d] ADDRESS %x(%d bytes)",
                 block->pszFilename ? block->pszFilename : "", static_cast<int>(block->uLine), block->pUser,
                 static_cast<int>(block->uSize));
        tracer->m_pHead = block->pNext;
        --tracer->m_uCount;
        ReleaseBlock(block);
    }
    KeReleaseSpinLock(&tracer->m_Lock, old);
}
