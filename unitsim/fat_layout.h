// On-card FAT structures, declared once. Unaligned multi-byte fields are byte
// arrays read with byte_order.h.
#pragma once

#include <cstdint>

namespace qv70::unitsim {

#pragma pack(push, 1)

struct PartitionEntry {
    uint8_t bootIndicator; // 0x80 active, 0 otherwise
    uint8_t startChs[3];
    uint8_t type; // 0x01 FAT12, 0x04 FAT16 below 32 MiB, 0x06 FAT16
    uint8_t endChs[3];
    uint8_t firstSector[4]; // LBA of the volume boot sector
    uint8_t sectorCount[4];
};
static_assert(sizeof(PartitionEntry) == 16);

struct MasterBootRecord {
    uint8_t code[446];
    PartitionEntry partitions[4];
    uint8_t signature[2]; // 0x55 0xAA
};
static_assert(sizeof(MasterBootRecord) == 512);

struct BootSector {
    uint8_t jump[3]; // EB xx 90
    char oemName[8];
    uint8_t bytesPerSector[2];  // 512
    uint8_t sectorsPerCluster;  // 32: one cluster is one card block
    uint8_t reservedSectors[2]; // boot sector plus padding to the first FAT's block
    uint8_t fatCount;           // 2
    uint8_t rootEntries[2];     // 512
    uint8_t totalSectors16[2];  // 0 when the count needs totalSectors32
    uint8_t media;              // 0xF8 fixed disk
    uint8_t sectorsPerFat[2];
    uint8_t sectorsPerTrack[2];
    uint8_t heads[2];
    uint8_t hiddenSectors[4]; // sectors before the volume (the MBR block)
    uint8_t totalSectors32[4];
    uint8_t driveNumber; // 0x80
    uint8_t reserved1;
    uint8_t bootSignature; // 0x29: the next three fields are valid
    uint8_t volumeId[4];
    char volumeLabel[11];
    char fsType[8]; // "FAT12   " or "FAT16   "
    uint8_t bootCode[448];
    uint8_t signature[2]; // 0x55 0xAA
};
static_assert(sizeof(BootSector) == 512);

struct DirEntry {
    uint8_t
        name[8];    // space-padded; 0x00 = end of directory, 0xE5 = deleted, 0x05 = a name starting with 0xE5
    uint8_t ext[3]; // space-padded
    uint8_t attr;   // 0x20 archive
    uint8_t ntReserved;
    uint8_t createTimeTenth;
    uint8_t createTime[2];
    uint8_t createDate[2];
    uint8_t accessDate[2];
    uint8_t clusterHigh[2]; // 0 on FAT12/16
    uint8_t writeTime[2];
    uint8_t writeDate[2];
    uint8_t firstCluster[2];
    uint8_t fileSize[4];
};
static_assert(sizeof(DirEntry) == 32);

#pragma pack(pop)

constexpr uint8_t kDirEntryEnd = 0x00;
constexpr uint8_t kDirEntryDeleted = 0xE5;
constexpr uint8_t kDirEntryE5Escape = 0x05;
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
constexpr uint8_t kAttrLongName = 0x0F;

} // namespace qv70::unitsim
