// Logical blocks of the card's file system and where they live physically.
//
// Each logical block is one physical block whose pages carry its number in
// their redundant areas. A logical block is never rewritten in place: the new
// contents are programmed into an erased spare block with the next copy
// sequence, and only then is the old copy erased. A crash between the two
// leaves two copies; Rebuild keeps the complete one with the newer sequence.
// Logical blocks 0-4 (boot structures) live in physical blocks 0-5, the
// clusters in the rest of the card.
#pragma once

#include "nand_card.h"

#include <cstdint>
#include <vector>

namespace qv70::unitsim {

class BlockMap {
public:
    explicit BlockMap(NandCard& card);

    // Reads the redundant areas of the whole card; call after taking the
    // card's lock and after any raw page access.
    void Rebuild();

    uint32_t LogicalBlocks() const { return uint32_t(m_physical.size()); }
    bool Mapped(uint32_t logical) const { return logical < m_physical.size() && m_physical[logical] >= 0; }
    // The data bytes of one page of a logical block; an unmapped block reads
    // as erased.
    void ReadPageData(uint32_t logical, uint32_t pageInBlock, uint8_t* out) const;
    void ReadBlockData(uint32_t logical, uint8_t* out) const;

    // Copy-on-write of a whole logical block (kBlockDataBytes). False when no
    // good spare block is left or the card refuses (write protect).
    bool WriteBlock(uint32_t logical, const uint8_t* data);

    // Erases every good block; the map is then empty.
    void EraseAll();

private:
    struct Pool {
        uint32_t first, end; // physical blocks [first, end)
    };
    Pool PoolFor(uint32_t logical) const;
    int32_t FindSpare(const Pool& pool, uint32_t logical);
    static bool BlockComplete(const BlockEnds& ends, uint16_t logical);

    NandCard& m_card;
    std::vector<int32_t> m_physical;          // logical -> physical, -1 unmapped
    std::vector<uint32_t> m_sequence;         // copy sequence of the mapped copy
    std::vector<uint8_t> m_inUse;             // physical block holds a mapped copy
    std::vector<uint8_t> m_blockImage;        // the pages of the block being written
    std::vector<BlockEnds> m_ends;            // of every block, while scanning
    mutable std::vector<uint8_t> m_blockRead; // the pages of the block being read
    uint32_t m_nextSequence = 1;
    uint32_t m_cursor = 0; // spare search starts here (spreads wear)
    uint32_t m_scans = 0;  // Rebuild calls so far
};

} // namespace qv70::unitsim
