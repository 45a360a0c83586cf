// Static objects and exit routines run by hand, as a kernel driver must:
// exit routines live in blocks of 30 slots kept in a circular list.
#include "Utils.h"

namespace {

constexpr int kSlotsPerBlock = 30;

struct EXIT_BLOCK {
    EXIT_BLOCK* pNext;
    EXIT_BLOCK* pPrev;
    PVFV aRoutines[kSlotsPerBlock];
};

EXIT_BLOCK* g_pFirst = nullptr;
bool g_bFailed = false;

void RunTables(const ROUTINE_TABLE* tables, int count) {
    for (int t = 0; t < count; ++t)
        for (const PVFV* routine = tables[t].pBegin; routine != tables[t].pEnd; ++routine)
            if (*routine)
                (*routine)();
}

EXIT_BLOCK* NewBlock() {
    auto* block =
        static_cast<EXIT_BLOCK*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(EXIT_BLOCK), DRV_POOL_TAG));
    if (block)
        RtlZeroMemory(block, sizeof(EXIT_BLOCK));
    return block;
}

} // namespace

void DrvRunStaticConstructors(const ROUTINE_TABLE* tables, int count) {
    g_pFirst = nullptr;
    g_bFailed = false;
    RunTables(tables, count);
}

int DrvAtExit(PVFV routine) {
    EXIT_BLOCK* block = g_pFirst;
    if (block) {
        do {
            for (PVFV& slot : block->aRoutines)
                if (!slot) {
                    slot = routine;
                    return 0;
                }
            block = block->pNext;
        } while (block != g_pFirst);
    }
    EXIT_BLOCK* fresh = NewBlock();
    if (!fresh) {
        g_bFailed = true;
        return -1;
    }
    if (!g_pFirst) {
        fresh->pNext = fresh->pPrev = fresh;
        g_pFirst = fresh;
    } else {
        fresh->pNext = g_pFirst;
        fresh->pPrev = g_pFirst->pPrev;
        g_pFirst->pPrev->pNext = fresh;
        g_pFirst->pPrev = fresh;
    }
    fresh->aRoutines[0] = routine;
    return 0;
}

bool DrvExitListFailed() {
    return g_bFailed;
}

void DrvRunStaticDestructors(const ROUTINE_TABLE* tables, int count) {
    // Destructors first: they free their members through the tracer while it is still active.
    RunTables(tables, count);
    EXIT_BLOCK* block = g_pFirst;
    g_pFirst = nullptr;
    if (!block)
        return;
    block->pPrev->pNext = nullptr; // open the circle
    while (block) {
        for (PVFV routine : block->aRoutines)
            if (routine)
                routine();
        EXIT_BLOCK* next = block->pNext;
        ExFreePoolWithTag(block, DRV_POOL_TAG);
        block = next;
    }
}
