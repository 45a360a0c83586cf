// MDLs over the caller's memory. A locked caller range is seen by the kernel through a second
// copy at its own page-aligned address (the system view), so that a driver mixing the caller's
// address with the system one is caught; partial MDLs share their source's view. Views come from
// the heap, not from fresh mappings: a mapping per transfer chunk cost a TLB shootdown on every
// unmap, and the heap lets the address sanitizer see a view used after its pages were unlocked.
#include "irp.h"
#include "irql.h"
#include "verifier.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr CSHORT kUsable = MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL | MDL_PARTIAL;

void Describe(PMDL mdl, PVOID virtualAddress, ULONG length) {
    auto address = reinterpret_cast<uintptr_t>(virtualAddress);
    mdl->StartVa = reinterpret_cast<PVOID>(address & ~static_cast<uintptr_t>(PAGE_SIZE - 1));
    mdl->ByteOffset = static_cast<ULONG>(address & (PAGE_SIZE - 1));
    mdl->ByteCount = length;
    mdl->MappedSystemVa = nullptr;
}

bool Usable(PMDL mdl) {
    return mdl->MdlFlags & kUsable;
}

// Copies the pages of a locked caller range to a view at an address of its own.
PVOID MapSystemView(PMDL mdl) {
    size_t size = (mdl->ByteOffset + mdl->ByteCount + PAGE_SIZE - 1) & ~static_cast<size_t>(PAGE_SIZE - 1);
    if (size == 0)
        size = PAGE_SIZE;
    void* view = std::aligned_alloc(PAGE_SIZE, size);
    if (!view)
        return nullptr;
    char* system = static_cast<char*>(view) + mdl->ByteOffset;
    std::memcpy(system, MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
    mdl->ViewBase = view;
    mdl->ViewSize = size;
    mdl->MappedSystemVa = system;
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return system;
}

// Ends the system view; what the kernel wrote there reaches the caller's pages when they were
// locked for writing.
void UnmapSystemView(PMDL mdl, bool writeBack) {
    if (!mdl->ViewBase)
        return;
    if (writeBack)
        std::memcpy(MmGetMdlVirtualAddress(mdl), mdl->MappedSystemVa, mdl->ByteCount);
    std::free(mdl->ViewBase);
    mdl->ViewBase = nullptr;
    mdl->ViewSize = 0;
    mdl->MappedSystemVa = nullptr;
    mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
}

} // namespace

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN, IRP* irp) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        NtVerifierReport(VerifierRule::CallAtWrongIrql, "IoAllocateMdl at IRQL %u", KeGetCurrentIrql());
    auto* mdl = static_cast<PMDL>(std::calloc(1, sizeof(MDL)));
    if (!mdl)
        return nullptr;
    mdl->Size = sizeof(MDL);
    mdl->MdlFlags = MDL_ALLOCATED_BY_IO;
    Describe(mdl, virtualAddress, length);
    if (irp) {
        if (!secondaryBuffer) {
            irp->MdlAddress = mdl;
        } else {
            PMDL last = irp->MdlAddress;
            while (last && last->Next)
                last = last->Next;
            if (last)
                last->Next = mdl;
            else
                irp->MdlAddress = mdl;
        }
    }
    return mdl;
}

void IoFreeMdl(PMDL mdl) {
    if (mdl)
        UnmapSystemView(mdl, false);
    std::free(mdl);
}

void IoBuildPartialMdl(PMDL sourceMdl, PMDL targetMdl, PVOID virtualAddress, ULONG length) {
    auto* begin = static_cast<char*>(MmGetMdlVirtualAddress(sourceMdl));
    auto* start = static_cast<char*>(virtualAddress);
    const CSHORT allocatedByIo = targetMdl->MdlFlags & MDL_ALLOCATED_BY_IO;
    UnmapSystemView(targetMdl, false);
    ULONG offset = start >= begin ? static_cast<ULONG>(start - begin) : 0;
    bool inside = start >= begin && start - begin <= static_cast<ptrdiff_t>(sourceMdl->ByteCount);
    if (inside && length == 0)
        length = sourceMdl->ByteCount - offset;
    if (!inside || length > sourceMdl->ByteCount - offset) {
        NtVerifierReport(VerifierRule::MdlRangeOutside,
                         "IoBuildPartialMdl: %u bytes at %p are not inside the source MDL (%u bytes at %p)",
                         length, virtualAddress, sourceMdl->ByteCount, static_cast<void*>(begin));
        Describe(targetMdl, virtualAddress, 0);
        targetMdl->MdlFlags = allocatedByIo;
        return;
    }
    Describe(targetMdl, virtualAddress, length);
    targetMdl->MdlFlags = static_cast<CSHORT>(allocatedByIo | MDL_PARTIAL | MDL_MAPPED_TO_SYSTEM_VA);
    auto* system = static_cast<char*>(MmGetSystemAddressForMdlSafe(sourceMdl, NormalPagePriority));
    targetMdl->MappedSystemVa = system ? system + offset : nullptr;
    if (!system)
        targetMdl->MdlFlags = allocatedByIo;
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL | MDL_MAPPED_TO_SYSTEM_VA;
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl); // pool already is system memory
}

void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE, LOCK_OPERATION operation) {
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
    mdl->Access = operation;
}

void MmUnlockPages(PMDL mdl) {
    UnmapSystemView(mdl, mdl->Access != IoReadAccess);
    mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
    if (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)
        return mdl->MappedSystemVa;
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
        NtVerifierReport(VerifierRule::MdlNotLocked,
                         "MmGetSystemAddressForMdlSafe: pages at %p are not locked",
                         MmGetMdlVirtualAddress(mdl));
        return nullptr;
    }
    return MapSystemView(mdl);
}

PVOID MmStandInTransferAddress(PMDL mdl, ULONG length, const char* who) {
    if (!Usable(mdl)) {
        NtVerifierReport(VerifierRule::MdlNotLocked, "%s: transfer MDL at %p is neither locked nor pool", who,
                         MmGetMdlVirtualAddress(mdl));
        return nullptr;
    }
    if (length > mdl->ByteCount) {
        NtVerifierReport(VerifierRule::MdlRangeOutside, "%s: transfer of %u bytes through an MDL of %u bytes",
                         who, length, mdl->ByteCount);
        return nullptr;
    }
    return MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
}
