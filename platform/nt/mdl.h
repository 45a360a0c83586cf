// Memory descriptor lists. A locked caller range gets a system view of its own
// at another address, as on a real kernel, so a driver that mixes the caller's
// address with the system one is caught: the view is filled when it is mapped
// and written back to the caller's pages when they are unlocked.
#pragma once

#include "nt_types.h"

#include <cstddef>

struct IRP;

enum LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

struct MDL {
    MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PVOID Process;
    PVOID MappedSystemVa;
    PVOID StartVa; // page-aligned start of the described range
    ULONG ByteCount;
    ULONG ByteOffset; // offset of the range in its first page
    // Stand-in bookkeeping: the system view this MDL owns and how its pages were locked.
    void* ViewBase;
    size_t ViewSize;
    LOCK_OPERATION Access;
};
typedef MDL* PMDL;

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
#define MDL_PARTIAL 0x0010
#define MDL_ALLOCATED_BY_IO 0x8000 // stand-in: IoAllocateMdl made it

#define PAGE_SIZE 0x1000

// With irp and !secondaryBuffer the MDL becomes irp->MdlAddress.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota,
                   IRP* irp);
void IoFreeMdl(PMDL mdl);
// Makes targetMdl describe length bytes of sourceMdl's range starting at virtualAddress (0 = the rest).
// virtualAddress is in the caller's range (MmGetMdlVirtualAddress), never a system address; a range
// outside the source is a verifier finding and leaves targetMdl describing nothing.
void IoBuildPartialMdl(PMDL sourceMdl, PMDL targetMdl, PVOID virtualAddress, ULONG length);
void MmBuildMdlForNonPagedPool(PMDL mdl);
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation);
void MmUnlockPages(PMDL mdl);
// Null (and a verifier finding) for a caller range whose pages are not locked.
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);
// The bus's way into a transfer buffer: the system address of an MDL that is locked (or describes
// pool) and covers length bytes; otherwise a verifier finding naming who asked, and null.
PVOID MmStandInTransferAddress(PMDL mdl, ULONG length, const char* who);

inline PVOID MmGetMdlVirtualAddress(PMDL mdl) {
    return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset;
}
inline ULONG MmGetMdlByteCount(PMDL mdl) {
    return mdl->ByteCount;
}
inline ULONG MmGetMdlByteOffset(PMDL mdl) {
    return mdl->ByteOffset;
}
