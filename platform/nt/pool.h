// Pool memory of the stand-in kernel: tagged blocks, checked on free, with
// the owning driver module recorded so that leaks are reported at its unload.
#pragma once

#include "nt_types.h"

enum POOL_TYPE {
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolNx = 512,
};

// Paged pool above APC_LEVEL and any pool above DISPATCH_LEVEL are verifier faults.
[[gnu::noinline]] PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
[[gnu::noinline]] PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes);
// A block freed twice, never allocated or with another tag is a verifier fault and is not freed.
void ExFreePoolWithTag(PVOID p, ULONG tag);
void ExFreePool(PVOID p);

// Builds a pool tag from its four characters as the platform writes them ('Wdm ' = "Wdm ").
constexpr ULONG NtPoolTag(const char (&text)[5]) {
    return static_cast<ULONG>(static_cast<UCHAR>(text[0])) |
           static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}

struct NtPoolUsage {
    size_t blocks;
    size_t bytes;
};
// Blocks still allocated (all of them, or those of one module: see NtPoolOwnerOf).
NtPoolUsage NtPoolOutstanding();
NtPoolUsage NtPoolOutstandingForOwner(const void* owner);

// Makes the n-th allocation from now fail (1 = the next one); 0 switches it off.
// Lets tests reach "no memory" paths.
void NtPoolFailAllocation(unsigned n);

// The loader tells the pool which address range belongs to which module, so
// that each block knows the driver that allocated it.
void NtPoolRegisterModule(const void* owner, uintptr_t start, uintptr_t end);
void NtPoolUnregisterModule(const void* owner);
// Allocation on behalf of the code at address caller (kernel calls that allocate for a driver).
PVOID NtPoolAllocateFor(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag, const void* caller);
// Reports (verifier PoolLeak) and frees every block still held by a module; returns their count.
size_t NtPoolReleaseLeaks(const void* owner, const char* moduleName);
