// The framework's support services on their own: the tracing allocator,
// strings, lists, the exit list, locks and the remove lock.
#include "DrvClass.h"
#include "unistr.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises the framework's support code in the host process: the tracing allocator, ANSI and
// Unicode strings, the list, the exit list, lock guards and the remove lock. The Framework fixture
// routes every trace line into g_traces through Collect and makes the single CMemTrace before each
// test. At the end it reports and releases any blocks still held before deleting the tracer, so
// tests can check trace text with Traced and block counts with BlockCount.
std::vector<std::string> g_traces;
void Collect(const char* line) {
    g_traces.push_back(line);
}

bool Traced(const std::string& part) {
    for (const auto& line : g_traces)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

class Framework : public ::testing::Test {
protected:
    CMemTrace* tracer = nullptr;
    void SetUp() override {
        g_traces.clear();
        // The sink is set before the tracer is made, so lines written during construction are
        // caught too.
        DrvSetTraceSink(Collect);
        tracer = new CMemTrace();
    }
    void TearDown() override {
        // Reporting and releasing first leaves a block count of zero for the next test, even if
        // this one leaked.
        CMemTrace::ReportAndReleaseAll();
        delete tracer;
        DrvSetTraceSink(nullptr);
    }
};

} // namespace

TEST_F(Framework, OneByteOverrunIsReportedAtFreeWithModuleAndLine) {
    auto* p = static_cast<char*>(CMemTrace::Allocate(10, "genusb.cpp", 321));
    ASSERT_NE(p, nullptr);
    // Index 10 is the first byte past the ten requested. Free finds it changed and reports the
    // block with its size and with the module and line given at allocation.
    p[10] = 'x';
    CMemTrace::Free(p);
    EXPECT_TRUE(Traced("Memory block is illegally accessed : [genusb.cpp / line 321]")) << g_traces.size();
    EXPECT_TRUE(Traced("(10 bytes)"));
    EXPECT_EQ(CMemTrace::BlockCount(), 0u);
}

TEST_F(Framework, UnfreedBlockIsReportedAndFreedAtUnloadAndLaterFreesAreIgnored) {
    void* kept = CMemTrace::Allocate(24, "request.cpp", 77);
    CMemTrace::Allocate(8, "rqueue.cpp", 12);
    EXPECT_EQ(CMemTrace::BlockCount(), 2u);
    CMemTrace::ReportAndReleaseAll();
    EXPECT_TRUE(Traced("Memory leaks : [request.cpp / line 77]"));
    EXPECT_TRUE(Traced("Memory leaks : [rqueue.cpp / line 12]"));
    EXPECT_EQ(CMemTrace::BlockCount(), 0u);
    // A static destructor freeing its member after the report must not free it twice.
    NtVerifierCapture capture;
    // kept was already freed by ReportAndReleaseAll, so this later Free must be ignored without a
    // verifier fault.
    CMemTrace::Free(kept);
    EXPECT_TRUE(capture.Faults().empty());
}

TEST_F(Framework, SizesThatCannotCarryHeaderAndGuardsGiveNull) {
    EXPECT_EQ(CMemTrace::Allocate(SIZE_MAX - 8, "x", 1), nullptr);
    EXPECT_EQ(CMemTrace::Allocate(size_t{1} << 33, "x", 1), nullptr);
}

TEST_F(Framework, AllocationAndFreeWorkAtDispatchLevel) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    void* p = CMemTrace::Allocate(16, "x", 1);
    CMemTrace::Free(p);
    KeLowerIrql(old);
    // The level is lowered before any check runs.
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(CMemTrace::BlockCount(), 0u);
}

TEST_F(Framework, SecondTracerIsRefused) {
    // A second tracer made while the fixture's is alive is refused with an error line, and the
    // first stays active.
    CMemTrace second;
    EXPECT_TRUE(Traced("Error : multiple CMemoryTrace instance"));
    EXPECT_TRUE(CMemTrace::IsActive());
}

TEST_F(Framework, StringLeftRightAndEquals) {
    CAnsiString one, six, result;
    ASSERT_TRUE(one.Assign("A"));
    ASSERT_TRUE(six.Assign("ABCDEF"));
    ASSERT_TRUE(one.Right(2, result));
    EXPECT_STREQ(result.Buffer(), "A");
    ASSERT_TRUE(six.Left(4, result));
    EXPECT_STREQ(result.Buffer(), "ABCD");
    ASSERT_TRUE(six.Right(2, result));
    EXPECT_STREQ(result.Buffer(), "EF");
    ASSERT_TRUE(six.Left(0, result));
    EXPECT_EQ(result.Length(), 0);
    CAnsiString empty;
    // Equals treats nullptr as the empty string, and neither a prefix nor a longer string counts
    // as equal.
    EXPECT_TRUE(empty.Equals(nullptr));
    EXPECT_TRUE(empty.Equals(""));
    EXPECT_FALSE(six.Equals(nullptr));
    EXPECT_FALSE(six.Equals("ABCDE"));
    EXPECT_FALSE(six.Equals("ABCDEFG"));
    EXPECT_TRUE(six.Equals("ABCDEF"));
}

TEST_F(Framework, StringUpperHexAndReuse) {
    CAnsiString s;
    ASSERT_TRUE(s.Assign("endp81"));
    s.ToUpper();
    EXPECT_STREQ(s.Buffer(), "ENDP81");
    UCHAR value = 0;
    CAnsiString digits;
    ASSERT_TRUE(s.Right(2, digits));
    EXPECT_TRUE(digits.HexByte(&value));
    EXPECT_EQ(value, 0x81);
    ASSERT_TRUE(digits.Assign("8g"));
    // HexByte needs exactly two hex digits: a non-hex digit and a single digit both fail.
    EXPECT_FALSE(digits.HexByte(&value));
    ASSERT_TRUE(digits.Assign("8"));
    EXPECT_FALSE(digits.HexByte(&value));
    USHORT capacity = s.Capacity();
    ASSERT_TRUE(s.Assign("ab"));
    EXPECT_EQ(s.Capacity(), capacity) << "a shorter string reuses the buffer";
}

TEST_F(Framework, StringRefusesLengthsThatWouldWrapItsCounters) {
    std::string big(0xFFFF, 'a');
    CAnsiString s;
    // Capacity is a USHORT, so 0xFFFF characters plus a terminator would not fit the counters.
    // 0xFFFE is the longest length accepted.
    EXPECT_FALSE(s.Assign(big.data(), big.size()));
    EXPECT_TRUE(s.Assign(big.data(), 0xFFFE));
    EXPECT_EQ(s.Length(), 0xFFFE);
}

TEST_F(Framework, UnicodeConversionAndCopy) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\QV70.CSV");
    CAnsiString s;
    ASSERT_TRUE(s.AssignUnicode(&name));
    EXPECT_STREQ(s.Buffer(), "\\QV70.CSV");
    UNICODE_STRING copy;
    ASSERT_TRUE(DrvCopyUnicodeString(&copy, &name));
    EXPECT_EQ(copy.Length, name.Length);
    // Lengths are in bytes: \QV70.CSV has 9 characters, so Length is 18, MaximumLength is 20 with
    // room for the terminator, and Buffer[9] is 0.
    EXPECT_EQ(copy.MaximumLength, name.Length + 2);
    EXPECT_EQ(copy.Buffer[copy.Length / 2], 0);
    DrvFreeUnicodeCopy(&copy);
}

TEST_F(Framework, ListAppendFindRemoveClear) {
    CList<int> list;
    ASSERT_TRUE(list.Append(1));
    ASSERT_TRUE(list.Append(2));
    ASSERT_TRUE(list.InsertFront(0));
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.Head()->value, 0);
    EXPECT_TRUE(list.RemoveValue(1));
    EXPECT_FALSE(list.RemoveValue(7));
    EXPECT_EQ(list.Head()->pNext->value, 2);
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(CMemTrace::BlockCount(), 0u);
}

namespace {
std::vector<int> g_exitOrder;
}

TEST_F(Framework, ExitRoutinesRunAfterStaticDestructorsInSlotOrderAcrossBlocks) {
    g_exitOrder.clear();
    DrvRunStaticConstructors(nullptr, 0);
    // Capture-free lambdas convert to plain function pointers, so the state they use must be
    // static. It is reset because a static keeps its value between runs.
    static int counter;
    counter = 0;
    for (int i = 0; i < 31; ++i) // one more than a block holds
        ASSERT_EQ(DrvAtExit([] { g_exitOrder.push_back(counter++); }), 0);
    // The null first slot of the destructor table must be passed over. The other slot records -1.
    static const PVFV destructors[] = {nullptr, [] { g_exitOrder.push_back(-1); }};
    ROUTINE_TABLE table{destructors, destructors + 2};
    DrvRunStaticDestructors(&table, 1);
    // There are 32 entries: the static destructor first, then the 31 exit routines, ending with
    // the last one registered, which records 30.
    ASSERT_EQ(g_exitOrder.size(), 32u);
    EXPECT_EQ(g_exitOrder.front(), -1);
    EXPECT_EQ(g_exitOrder.back(), 30);
}

TEST_F(Framework, ExitListRegistrationFailsWithoutMemory) {
    DrvRunStaticConstructors(nullptr, 0);
    // The pool is made to fail, so registration cannot get memory: it returns -1 and the failure
    // is recorded.
    NtPoolFailAllocation(1);
    EXPECT_EQ(DrvAtExit([] {}), -1);
    EXPECT_TRUE(DrvExitListFailed());
    DrvRunStaticDestructors(nullptr, 0);
}

TEST_F(Framework, SpinLockWrapperRaisesAndRestores) {
    CSpinLock lock;
    {
        CLockGuard guard(lock);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        EXPECT_TRUE(lock.IsHeld());
    }
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    CKernelMutex mutex;
    {
        CLockGuard guard(mutex);
        EXPECT_EQ(mutex.Users(), 1);
        guard.Unlock();
        EXPECT_EQ(mutex.Users(), 0);
    }
}

TEST_F(Framework, RemoveLockWaitReturnsAtOnceWithoutRequests) {
    CRemoveLock lock;
    lock.Wait();
    // Wait with no request outstanding returns at once, and after it new requests are refused as
    // delete pending.
    EXPECT_EQ(lock.Acquire(), STATUS_DELETE_PENDING);
}

TEST_F(Framework, RemoveLockWaitReturnsWhenTheLastRequestLeaves) {
    CRemoveLock lock;
    ASSERT_EQ(lock.Acquire(), STATUS_SUCCESS);
    KEVENT waiting;
    KeInitializeEvent(&waiting, NotificationEvent, FALSE);
    std::atomic<bool> returned{false};
    std::thread remover([&] {
        KeSetEvent(&waiting, IO_NO_INCREMENT, FALSE);
        lock.Wait();
        returned = true;
    });
    // The event shows the remover thread is running. Wait must still be blocked, because one
    // request is held.
    KeWaitForSingleObject(&waiting, Executive, KernelMode, FALSE, nullptr);
    EXPECT_FALSE(returned);
    lock.Release();
    remover.join();
    EXPECT_TRUE(returned);
}

TEST_F(Framework, UnbalancedRemoveLockIsAVerifierFault) {
    NtVerifierCapture capture;
    CRemoveLock lock;
    lock.Release();
    lock.Release();
    // Two releases with no acquire give exactly one driver bug check fault.
    EXPECT_EQ(capture.Count(VerifierRule::DriverBugCheck), 1u);
}
