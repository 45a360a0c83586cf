// Pool tags, double frees and IRQL rules of the pool.
#include "nt_kernel.h"

#include <gtest/gtest.h>

namespace {
// The tag shared by the pool tests. Frees with any other tag are mismatches.
constexpr ULONG kTag = NtPoolTag("Test");
}

// The first character of the tag lands in the lowest byte and the last in the highest.
TEST(Pool, TagBuildsFromItsCharactersLowByteFirst) {
    EXPECT_EQ(NtPoolTag("Wdm "), 0x206D6457u);
}

TEST(Pool, AllocatesAndFreesWithItsTag) {
    NtPoolUsage before = NtPoolOutstanding();
    void* p = ExAllocatePoolWithTag(NonPagedPool, 100, kTag);
    ASSERT_NE(p, nullptr);
    // Counts are compared with the level before the test, so blocks left by other code do not
    // matter.
    EXPECT_EQ(NtPoolOutstanding().blocks, before.blocks + 1);
    ExFreePoolWithTag(p, kTag);
    EXPECT_EQ(NtPoolOutstanding().blocks, before.blocks);
}

TEST(Pool, NonPagedAllocationWorksAtDispatchLevel) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    void* p = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
    // The block is freed while still at DISPATCH_LEVEL. The pointer is checked only after the IRQL
    // is restored.
    ExFreePoolWithTag(p, kTag);
    KeLowerIrql(old);
    EXPECT_NE(p, nullptr);
}

TEST(PoolVerifier, WrongTagIsReportedAndTheBlockKept) {
    NtVerifierCapture capture;
    void* p = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
    // A free with the wrong tag is reported and does not release the block. The correct free
    // afterwards succeeds without a second fault, so the total stays 1.
    ExFreePoolWithTag(p, NtPoolTag("Else"));
    EXPECT_EQ(capture.Count(VerifierRule::PoolWrongTag), 1u);
    ExFreePoolWithTag(p, kTag);
    EXPECT_EQ(capture.Faults().size(), 1u);
}

TEST(PoolVerifier, DoubleFreeIsReportedNotPerformed) {
    NtVerifierCapture capture;
    void* p = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
    ExFreePool(p);
    // The second free of the same block is reported, and nothing is freed twice.
    ExFreePool(p);
    EXPECT_EQ(capture.Count(VerifierRule::PoolDoubleFree), 1u);
}

TEST(PoolVerifier, PagedPoolAtDispatchLevelIsReported) {
    NtVerifierCapture capture;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Paged pool at DISPATCH_LEVEL is reported. The block is still returned and is freed after
    // lowering.
    void* p = ExAllocatePoolWithTag(PagedPool, 8, kTag);
    KeLowerIrql(old);
    ExFreePool(p);
    EXPECT_EQ(capture.Count(VerifierRule::PoolAtRaisedIrql), 1u);
}

TEST(Pool, InjectedFailureHitsTheNthAllocationOnly) {
    // Counting from this call, only the second allocation fails. The first and third succeed and
    // must be freed.
    NtPoolFailAllocation(2);
    void* first = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
    void* second = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
    void* third = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    ExFreePool(first);
    ExFreePool(third);
}

TEST(RtlString, AnsiConversionRoundTripsAndMarksWideCharacters) {
    UNICODE_STRING wide;
    // Ten characters: nine ASCII ones plus the euro sign, which has no ANSI form.
    RtlInitUnicodeString(&wide, u"\\QV70.CSV\u20AC");
    ANSI_STRING ansi;
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&ansi, &wide, TRUE), STATUS_SUCCESS);
    // The euro sign becomes '?'. Length counts bytes: 10 for ANSI and 20 for the UTF-16 string
    // converted back.
    EXPECT_STREQ(ansi.Buffer, "\\QV70.CSV?");
    EXPECT_EQ(ansi.Length, 10);
    UNICODE_STRING back;
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&back, &ansi, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(back.Length, 20);
    RtlFreeAnsiString(&ansi);
    RtlFreeUnicodeString(&back);
}
