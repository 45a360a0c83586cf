// Tagged pool blocks with a header, a live set for double-free detection and
// the allocating module recorded for the leak report at unload.
#include "pool.h"

#include "irql.h"
#include "verifier.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Per-block record kept in the live set: the tag that ExFreePoolWithTag checks, the size that the
// usage queries and leak reports add up, and the module owner that NtPoolReleaseLeaks matches on.
struct BlockInfo {
    ULONG tag;
    POOL_TYPE type;
    size_t size;
    const void* owner;
};

// Half-open address range [start, end) of a registered module. OwnerOf returns the owner of the
// first range that holds the caller address.
struct ModuleRange {
    const void* owner;
    uintptr_t start;
    uintptr_t end;
};

// Guards the live set, g_modules and g_failCountdown. FreeBlock and NtPoolReleaseLeaks release it
// before they make a verifier report.
std::mutex g_poolLock;
// Keyed by the address malloc returned. A pointer missing from this set is reported on free as not
// allocated, which covers both double frees and foreign pointers.
std::unordered_map<void*, BlockInfo>& LiveBlocks() {
    static auto* blocks = new std::unordered_map<void*, BlockInfo>(); // outlives every static destructor
    return *blocks;
}
std::vector<ModuleRange> g_modules;
// Zero means off. Otherwise each allocation decrements it, and the allocation that brings it to
// zero returns null. Example: after NtPoolFailAllocation(2), the first allocation drops it to 1
// and succeeds, the second drops it to 0 and fails, and later allocations succeed because it stays
// at 0.
unsigned g_failCountdown = 0;

// Tag recorded for ExAllocatePool, which takes none. Such a block freed with ExFreePoolWithTag
// must name this same tag, or the free is a fault.
constexpr ULONG kUntagged = NtPoolTag("None");

// Called with g_poolLock held. An address outside every registered range gets a null owner, so no
// module's leak report includes that block.
const void* OwnerOf(uintptr_t caller) {
    for (const ModuleRange& module : g_modules)
        if (caller >= module.start && caller < module.end)
            return module.owner;
    return nullptr;
}

// Tests bit 0, the PagedPool value. NonPagedPool (0) and NonPagedPoolNx (512) leave it clear, so
// they are allowed up to DISPATCH_LEVEL.
bool PoolTypeAllowedHere(POOL_TYPE type) {
    KIRQL irql = KeGetCurrentIrql();
    return (type & PagedPool) ? irql <= APC_LEVEL : irql <= DISPATCH_LEVEL;
}

// Reads the low byte first, the same order NtPoolTag packs, so NtPoolTag("Wdm ") renders back as
// "Wdm ". Non-printable bytes show as '.'.
void TagText(ULONG tag, char (&text)[5]) {
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text[i] = (c >= 32 && c < 127) ? c : '.';
    }
    text[4] = 0;
}

// An IRQL fault is only reported: the allocation still goes ahead.
PVOID Allocate(POOL_TYPE type, SIZE_T size, ULONG tag, uintptr_t caller) {
    if (!PoolTypeAllowedHere(type))
        NtVerifierReport(VerifierRule::PoolAtRaisedIrql, "%s allocation of %zu bytes at IRQL %u",
                         (type & PagedPool) ? "paged" : "non-paged", static_cast<size_t>(size),
                         KeGetCurrentIrql());
    std::lock_guard<std::mutex> guard(g_poolLock);
    // Checked before malloc, so a forced failure consumes the countdown and leaves no block
    // behind.
    if (g_failCountdown && --g_failCountdown == 0)
        return nullptr;
    // A zero-byte request still gets a distinct non-null pointer to key the set on, while the
    // recorded size stays 0.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        return nullptr;
    LiveBlocks().emplace(p, BlockInfo{tag, type, size, OwnerOf(caller)});
    return p;
}

} // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
    // The return address lies in the code that called this function, so the block is charged to
    // that module. The noinline attribute in the header keeps this frame.
    return Allocate(poolType, numberOfBytes, tag, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

// Kernel code that allocates for a driver passes an address inside that driver, so the block
// counts against it at unload.
PVOID NtPoolAllocateFor(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag, const void* caller) {
    return Allocate(poolType, numberOfBytes, tag, reinterpret_cast<uintptr_t>(caller));
}

PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes) {
    return Allocate(poolType, numberOfBytes, kUntagged,
                    reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

// A null expectedTag skips the tag check, which is how ExFreePool works. On either fault the block
// stays in the live set and its memory is not freed.
static void FreeBlock(PVOID p, const ULONG* expectedTag) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        NtVerifierReport(VerifierRule::PoolAtRaisedIrql, "free of %p at IRQL %u", p, KeGetCurrentIrql());
    std::unique_lock<std::mutex> guard(g_poolLock);
    auto found = LiveBlocks().find(p);
    if (found == LiveBlocks().end()) {
        guard.unlock();
        NtVerifierReport(VerifierRule::PoolDoubleFree, "block %p is not allocated", p);
        return;
    }
    if (expectedTag && found->second.tag != *expectedTag) {
        char have[5], want[5];
        TagText(found->second.tag, have);
        TagText(*expectedTag, want);
        guard.unlock();
        NtVerifierReport(VerifierRule::PoolWrongTag, "block %p has tag '%s', freed with '%s'", p, have, want);
        return;
    }
    // The entry is erased before free so that malloc cannot hand out this address again while it
    // is still a key; otherwise the later emplace would be ignored and the new block lost.
    LiveBlocks().erase(found);
    guard.unlock();
    std::free(p);
}

void ExFreePoolWithTag(PVOID p, ULONG tag) {
    FreeBlock(p, &tag);
}
void ExFreePool(PVOID p) {
    FreeBlock(p, nullptr);
}

// Counts every live block, including those with a null owner.
NtPoolUsage NtPoolOutstanding() {
    std::lock_guard<std::mutex> guard(g_poolLock);
    NtPoolUsage usage{0, 0};
    for (const auto& [p, info] : LiveBlocks()) {
        ++usage.blocks;
        usage.bytes += info.size;
    }
    return usage;
}

NtPoolUsage NtPoolOutstandingForOwner(const void* owner) {
    std::lock_guard<std::mutex> guard(g_poolLock);
    NtPoolUsage usage{0, 0};
    for (const auto& [p, info] : LiveBlocks())
        if (info.owner == owner) {
            ++usage.blocks;
            usage.bytes += info.size;
        }
    return usage;
}

void NtPoolFailAllocation(unsigned n) {
    std::lock_guard<std::mutex> guard(g_poolLock);
    g_failCountdown = n;
}

void NtPoolRegisterModule(const void* owner, uintptr_t start, uintptr_t end) {
    std::lock_guard<std::mutex> guard(g_poolLock);
    g_modules.push_back({owner, start, end});
}

void NtPoolUnregisterModule(const void* owner) {
    std::lock_guard<std::mutex> guard(g_poolLock);
    std::erase_if(g_modules, [owner](const ModuleRange& m) { return m.owner == owner; });
}

// Collects the blocks under the lock, then reports and frees them after the lock is released.
// Because they leave the live set, a later free of one of them is reported as not allocated.
size_t NtPoolReleaseLeaks(const void* owner, const char* moduleName) {
    std::vector<std::pair<void*, BlockInfo>> leaked;
    {
        std::lock_guard<std::mutex> guard(g_poolLock);
        for (auto it = LiveBlocks().begin(); it != LiveBlocks().end();) {
            if (it->second.owner == owner) {
                leaked.emplace_back(it->first, it->second);
                it = LiveBlocks().erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [p, info] : leaked) {
        char tag[5];
        TagText(info.tag, tag);
        NtVerifierReport(VerifierRule::PoolLeak, "%s left block %p of %zu bytes, tag '%s'", moduleName, p,
                         info.size, tag);
        std::free(p);
    }
    return leaked.size();
}
