#include "block_map.h"

#include "redundant_area.h"

#include <algorithm>
#include <cstring>

namespace qv70::unitsim {

namespace {

// Sequence numbers wrap; the newer of two is the one ahead by less than half.
bool Newer(uint32_t a, uint32_t b) {
    return int32_t(a - b) > 0;
}

} // namespace

BlockMap::BlockMap(NandCard& card) : m_card(card) {}

BlockMap::Pool BlockMap::PoolFor(uint32_t logical) const {
    if (logical < kSystemLogicalBlocks)
        return {0, kSystemPhysicalBlocks};
    return {kSystemPhysicalBlocks, m_card.Geometry().blocks};
}

// A copy counts only when its first and last pages were both programmed for
// the same logical block and sequence: pages are programmed in order, so the
// last one proves the whole block made it.
bool BlockMap::BlockComplete(const BlockEnds& ends, uint16_t logical) {
    return ClaimedBlock(ends.tail) == logical && CopySequence(ends.tail) == CopySequence(ends.head) &&
           ends.head.dataStatus == kGoodStatus;
}

void BlockMap::Rebuild() {
    const CardGeometry& g = m_card.Geometry();
    m_physical.assign(g.LogicalBlocks(), -1);
    m_sequence.assign(g.LogicalBlocks(), 0);
    m_inUse.assign(g.blocks, 0);
    bool anySequence = false;
    uint32_t newest = 0;
    // Only the first and last pages' redundant areas tell a block's place.
    // A program that scans once or twice (a command) has the file read just
    // those into a small array: first touches of the mapping's pages, or of a
    // buffer for whole blocks, cost more than the kernel's copy. A long-lived
    // one reads them through the mapping, whose pages stay touched.
    constexpr uint32_t kScansThroughReads = 2;
    const bool throughMapping = ++m_scans > kScansThroughReads;
    m_ends.resize(g.blocks);
    if (throughMapping) {
        for (uint32_t b = 0; b < g.blocks; ++b)
            m_ends[b] = BlockEndsOf(m_card.Page(b * kPagesPerBlock));
    } else {
        m_card.ReadBlockEnds(0, g.blocks, m_ends.data());
    }
    for (uint32_t b = 0; b < g.blocks; ++b) {
        const BlockEnds& ends = m_ends[b];
        if (MarksBadBlock(ends.head))
            continue;
        const uint16_t logical = ClaimedBlock(ends.head);
        if (logical == kNoBlockAddress || logical >= g.LogicalBlocks())
            continue;
        const Pool pool = PoolFor(logical);
        if (b < pool.first || b >= pool.end || !BlockComplete(ends, logical))
            continue;
        const uint32_t seq = CopySequence(ends.head);
        if (m_physical[logical] >= 0 && !Newer(seq, m_sequence[logical]))
            continue;
        if (m_physical[logical] >= 0)
            m_inUse[uint32_t(m_physical[logical])] = 0;
        m_physical[logical] = int32_t(b);
        m_sequence[logical] = seq;
        m_inUse[b] = 1;
        if (!anySequence || Newer(seq, newest))
            newest = seq;
        anySequence = true;
    }
    m_nextSequence = anySequence ? newest + 1 : 1;
    if (m_nextSequence == 0xFFFFFFFF) // reads as erased
        m_nextSequence = 1;
}

void BlockMap::ReadPageData(uint32_t logical, uint32_t pageInBlock, uint8_t* out) const {
    if (!Mapped(logical)) {
        std::memset(out, 0xFF, kPageDataBytes);
        return;
    }
    uint8_t page[kPageBytes];
    m_card.ReadPages(uint32_t(m_physical[logical]) * kPagesPerBlock + pageInBlock, 1, page);
    std::memcpy(out, page, kPageDataBytes);
}

void BlockMap::ReadBlockData(uint32_t logical, uint8_t* out) const {
    if (!Mapped(logical)) {
        std::memset(out, 0xFF, kBlockDataBytes);
        return;
    }
    m_blockRead.resize(kBlockBytes);
    m_card.ReadPages(uint32_t(m_physical[logical]) * kPagesPerBlock, kPagesPerBlock, m_blockRead.data());
    for (uint32_t p = 0; p < kPagesPerBlock; ++p)
        std::memcpy(out + p * kPageDataBytes, m_blockRead.data() + p * kPageBytes, kPageDataBytes);
}

int32_t BlockMap::FindSpare(const Pool& pool, uint32_t logical) {
    const uint32_t span = pool.end - pool.first;
    for (uint32_t i = 0; i < span; ++i) {
        const uint32_t b = pool.first + (m_cursor + i + logical) % span;
        // Erasing clears leftovers of an old copy or a crash, and refuses a bad block.
        if (m_inUse[b] || m_card.Erase(b) != NandResult::Ok)
            continue;
        m_cursor = (m_cursor + i + 1) % span;
        return int32_t(b);
    }
    return -1;
}

bool BlockMap::WriteBlock(uint32_t logical, const uint8_t* data) {
    if (logical >= LogicalBlocks() || m_card.WriteProtected())
        return false;
    const int32_t target = FindSpare(PoolFor(logical), logical);
    if (target < 0)
        return false;
    const uint32_t seq = m_nextSequence++;
    if (m_nextSequence == 0xFFFFFFFF)
        m_nextSequence = 1;
    // The block's pages are laid out whole and programmed in one go.
    m_blockImage.resize(kBlockBytes);
    for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
        const uint8_t* src = data + p * kPageDataBytes;
        uint8_t* page = m_blockImage.data() + p * kPageBytes;
        std::memcpy(page, src, kPageDataBytes);
        FillRedundantArea(*reinterpret_cast<RedundantArea*>(page + kPageDataBytes), src, uint16_t(logical),
                          seq);
    }
    if (m_card.ProgramPages(uint32_t(target) * kPagesPerBlock, kPagesPerBlock, m_blockImage.data()) !=
        NandResult::Ok)
        return false;
    // The new copy is complete; only now may the old one go.
    const int32_t old = m_physical[logical];
    m_physical[logical] = target;
    m_sequence[logical] = seq;
    m_inUse[uint32_t(target)] = 1;
    if (old >= 0) {
        m_inUse[uint32_t(old)] = 0;
        m_card.Erase(uint32_t(old));
    }
    return true;
}

void BlockMap::EraseAll() {
    m_card.EraseAllGoodBlocks();
    Rebuild();
}

} // namespace qv70::unitsim
