// MDLs over the caller's memory (one address space: mapping is identity).
#include "irp.h"

#include <cstdlib>

namespace {

void Describe(PMDL mdl, PVOID virtualAddress, ULONG length) {
    auto address = reinterpret_cast<uintptr_t>(virtualAddress);
    mdl->StartVa = reinterpret_cast<PVOID>(address & ~static_cast<uintptr_t>(PAGE_SIZE - 1));
    mdl->ByteOffset = static_cast<ULONG>(address & (PAGE_SIZE - 1));
    mdl->ByteCount = length;
    mdl->MappedSystemVa = virtualAddress;
}

} // namespace

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN, IRP* irp) {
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
    std::free(mdl);
}

void IoBuildPartialMdl(PMDL sourceMdl, PMDL targetMdl, PVOID virtualAddress, ULONG length) {
    auto offset = static_cast<ULONG>(static_cast<char*>(virtualAddress) -
                                     static_cast<char*>(MmGetMdlVirtualAddress(sourceMdl)));
    if (length == 0)
        length = sourceMdl->ByteCount - offset;
    Describe(targetMdl, virtualAddress, length);
    targetMdl->MdlFlags = static_cast<CSHORT>((targetMdl->MdlFlags & MDL_ALLOCATED_BY_IO) | MDL_PARTIAL |
                                              MDL_MAPPED_TO_SYSTEM_VA);
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL | MDL_MAPPED_TO_SYSTEM_VA;
}

void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE, LOCK_OPERATION) {
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

void MmUnlockPages(PMDL mdl) {
    mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
    return MmGetMdlVirtualAddress(mdl);
}
