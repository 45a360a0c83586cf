// The kernel's view of a caller's buffer: a second mapping at its own address, kept in step with the
// caller's pages, and partial MDLs that must stay inside their source.
#include "irp.h"
#include "mdl.h"
#include "verifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Fills a vector with bytes and locks an MDL over all of it but the first 3 bytes. MDL offset n is
// therefore bytes[n+3].
struct LockedBuffer {
    explicit LockedBuffer(LOCK_OPERATION access, size_t size = 10000) : bytes(size) {
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7);
        mdl = IoAllocateMdl(bytes.data() + 3, ULONG(size - 3), FALSE, FALSE, nullptr);
        MmProbeAndLockPages(mdl, UserMode, access);
    }
    ~LockedBuffer() {
        // Some tests unlock the pages themselves, so the destructor unlocks only while
        // MDL_PAGES_LOCKED is still set.
        if (mdl->MdlFlags & MDL_PAGES_LOCKED)
            MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
    char* User() { return static_cast<char*>(MmGetMdlVirtualAddress(mdl)); }
    char* System() { return static_cast<char*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority)); }

    std::vector<char> bytes;
    PMDL mdl;
};

TEST(Mdl, TheSystemAddressIsASecondViewOfTheCallersBytes) {
    LockedBuffer buffer(IoWriteAccess);
    char* system = buffer.System();
    ASSERT_NE(system, nullptr);
    // The system view is a separate address that holds the same ByteCount bytes as the caller's
    // range.
    EXPECT_NE(system, buffer.User());
    EXPECT_EQ(std::memcmp(system, buffer.User(), buffer.mdl->ByteCount), 0);
    // Asking again returns the same address, not a new mapping.
    EXPECT_EQ(buffer.System(), system) << "mapped once";
}

TEST(Mdl, WhatTheKernelWritesReachesTheCallerOnlyForAWriteLock) {
    for (LOCK_OPERATION access : {IoWriteAccess, IoModifyAccess, IoReadAccess}) {
        LockedBuffer buffer(access);
        const char before = buffer.User()[100];
        buffer.System()[100] = static_cast<char>(before + 1);
        // The caller's byte is checked only after unlocking. With IoReadAccess the kernel's write
        // must not reach the caller, while write and modify access carry it over.
        MmUnlockPages(buffer.mdl);
        EXPECT_EQ(buffer.User()[100], access == IoReadAccess ? before : static_cast<char>(before + 1))
            << "access " << access;
    }
}

TEST(Mdl, APartialMdlSharesItsSourcesView) {
    LockedBuffer buffer(IoWriteAccess);
    char* start = buffer.User() + 5000;
    PMDL partial = IoAllocateMdl(start, 100, FALSE, FALSE, nullptr);
    // The partial MDL covers 100 bytes at MDL offset 5000. Its system address is therefore the
    // source's system address plus 5000.
    IoBuildPartialMdl(buffer.mdl, partial, start, 100);
    auto* system = static_cast<char*>(MmGetSystemAddressForMdlSafe(partial, NormalPagePriority));
    ASSERT_EQ(system, buffer.System() + 5000);
    system[0] = 'P';
    IoFreeMdl(partial);
    MmUnlockPages(buffer.mdl);
    // A write through the partial view lands at bytes[5003], because the source MDL starts 3 bytes
    // into the vector.
    EXPECT_EQ(buffer.bytes[5003], 'P');
}

TEST(Mdl, APartialRangeOutsideTheSourceIsAVerifierFinding) {
    LockedBuffer buffer(IoReadAccess);
    const ULONG size = buffer.mdl->ByteCount;
    struct Case {
        const char* what;
        char* start;
        ULONG length;
    };
    // Cases: an address in the system view rather than the caller's range, one byte before the
    // start, and a range whose last byte is one past the end (size-10 plus 11).
    const Case cases[] = {
        {"the system address", buffer.System() + 64, 64},
        {"before the start", buffer.User() - 1, 16},
        {"past the end", buffer.User() + size - 10, 11},
    };
    for (const Case& c : cases) {
        NtVerifierCapture verifier;
        MDL partial{};
        IoBuildPartialMdl(buffer.mdl, &partial, c.start, c.length);
        EXPECT_EQ(verifier.Count(VerifierRule::MdlRangeOutside), 1u) << c.what;
        // A rejected range leaves the partial MDL empty.
        EXPECT_EQ(partial.ByteCount, 0u) << c.what;
    }
    MDL rest{};
    // A length of 0 means up to the end of the source, which here is the final 10 bytes.
    IoBuildPartialMdl(buffer.mdl, &rest, buffer.User() + size - 10, 0);
    EXPECT_EQ(rest.ByteCount, 10u) << "length 0 takes the rest";
}

TEST(Mdl, UnlockedCallerPagesHaveNoSystemAddress) {
    char bytes[64];
    // The MDL is described but never probed and locked, so it has no system mapping yet.
    PMDL mdl = IoAllocateMdl(bytes, sizeof bytes, FALSE, FALSE, nullptr);
    NtVerifierCapture verifier;
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), nullptr);
    EXPECT_EQ(verifier.Count(VerifierRule::MdlNotLocked), 1u);
    MmBuildMdlForNonPagedPool(mdl);
    // After building for nonpaged pool, the system address is the buffer's own address with no
    // second mapping.
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), bytes) << "pool is system memory";
    IoFreeMdl(mdl);
}

} // namespace
