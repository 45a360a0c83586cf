// Geometry of the unit's SmartMedia cards and where the file system sits on
// them. Pure data: the tables every other part of the card code reads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace qv70::unitsim {

constexpr uint32_t kPageDataBytes = 512;
constexpr uint32_t kPageSpareBytes = 16; // the redundant area
constexpr uint32_t kPageBytes = kPageDataBytes + kPageSpareBytes;
constexpr uint32_t kPagesPerBlock = 32;
constexpr uint32_t kBlockDataBytes = kPagesPerBlock * kPageDataBytes; // 16 KiB, one cluster
constexpr uint32_t kBlockBytes = kPagesPerBlock * kPageBytes;

// Maker code reported in byte 0 of the media identity. Non-zero: the manager
// then counts the card in 16 KiB allocation units, which is our cluster size.
constexpr uint8_t kMediaMakerCode = 0x98;

// Physical blocks 0-5 are the system area: they hold the logical blocks of the
// boot structures (5 of them, one spare for copy-on-write). Keeping them there
// means that erasing a card and writing its first six blocks from an image
// (the page editor's "Start") gives a complete, empty volume.
constexpr uint32_t kSystemPhysicalBlocks = 6;
constexpr uint32_t kSystemLogicalBlocks = 5;
// Blocks of the data area held back for copy-on-write and bad blocks.
constexpr uint32_t kDataSpareBlocks = 3;

// Logical blocks of the boot structures.
enum SystemBlock : uint32_t {
    kMbrBlock = 0,      // master boot record in its first sector
    kBootBlock = 1,     // volume boot sector, then reserved sectors
    kFat1Block = 2,     // first FAT
    kFat2Block = 3,     // second FAT
    kRootDirBlock = 4,  // root directory, 512 entries
    kFirstDataBlock = 5 // cluster 2
};

struct CardGeometry {
    uint32_t sizeMb;    // nominal size: 16, 32, 64 or 128
    uint8_t deviceCode; // byte 1 of the media identity
    uint32_t blocks;    // physical blocks of 32 pages

    uint32_t Pages() const { return blocks * kPagesPerBlock; }
    uint64_t ImageBytes() const { return uint64_t(Pages()) * kPageBytes; }
    // Clusters of a freshly formatted volume (one block each).
    uint32_t Clusters() const { return blocks - kSystemPhysicalBlocks - kDataSpareBlocks; }
    uint32_t LogicalBlocks() const { return kSystemLogicalBlocks + Clusters(); }
};

inline constexpr std::array<CardGeometry, 4> kCardGeometries{{
    {16, 0x73, 1024},  // 's'
    {32, 0x75, 2048},  // 'u'
    {64, 0x76, 4096},  // 'v'
    {128, 0x79, 8192}, // 'y'
}};

std::optional<CardGeometry> GeometryForSize(uint32_t sizeMb);
std::optional<CardGeometry> GeometryForImageBytes(uint64_t bytes);

} // namespace qv70::unitsim
