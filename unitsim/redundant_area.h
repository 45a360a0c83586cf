// The 16-byte redundant area that follows the 512 data bytes of every page.
//
// Layout (the page editor shows bytes 4-15):
//   0-3   copy sequence of the block (little-endian); the unit's own choice,
//         used to pick the newer copy when a crash left two physical blocks
//         claiming one logical block. 0xFFFFFFFF on an erased page.
//   4     data status, 0xFF = valid
//   5     block status, 0xFF = good; anything else marks a bad block
//   6-7   block address 1: the logical block number (0xFFFF = none)
//   8-10  ECC of data bytes 256-511
//   11-12 block address 2, a copy of block address 1
//   13-15 ECC of data bytes 0-255
#pragma once

#include <cstdint>

namespace qv70::unitsim {

#pragma pack(push, 1)
struct RedundantArea {
    uint8_t sequence[4];
    uint8_t dataStatus;
    uint8_t blockStatus;
    uint8_t blockAddress1[2];
    uint8_t ecc2[3];
    uint8_t blockAddress2[2];
    uint8_t ecc1[3];
};
#pragma pack(pop)
static_assert(sizeof(RedundantArea) == 16);

constexpr uint16_t kNoBlockAddress = 0xFFFF;
constexpr uint8_t kGoodStatus = 0xFF;

// Fills `area` for a page of logical block `logical` in copy `sequence`,
// with the ECC of the page's 512 data bytes.
void FillRedundantArea(RedundantArea& area, const uint8_t* data, uint16_t logical, uint32_t sequence);

// The logical block a page claims, or kNoBlockAddress when its two address
// copies disagree or it claims none.
uint16_t ClaimedBlock(const RedundantArea& area);
uint32_t CopySequence(const RedundantArea& area);
bool MarksBadBlock(const RedundantArea& area);

// SmartMedia ECC of 256 bytes: 22 parity bits in three bytes.
void ComputeEcc256(const uint8_t* data, uint8_t ecc[3]);

} // namespace qv70::unitsim
