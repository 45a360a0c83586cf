// The FAT volume on the unit's card, laid out the way SmartMedia cards are:
// a master boot record in block 0, the volume from block 1 on, every
// structure starting on a block boundary and one cluster per block:
//
//   logical block 0   MBR (partition from sector 32)
//   logical block 1   boot sector and reserved sectors
//   logical block 2   FAT 1        logical block 3   FAT 2
//   logical block 4   root directory (512 entries)
//   logical block 5+  clusters 2, 3, ...
//
// FAT12 up to 4084 clusters (16 and 32 MB cards), FAT16 above. Root
// directory entries 0-4 are the unit's slots; an empty slot is a deleted
// entry, so that the directory never ends before a used slot.
//
// Updates reach the card in an order that keeps it consistent at every step:
// a file's clusters first (they are free until linked), then FAT 1, FAT 2 and
// last the directory entry; a delete removes the entry first. A crash leaves
// at worst clusters that are allocated but unused, which fsck.fat reclaims.
#pragma once

#include "block_map.h"
#include "fat_layout.h"
#include "short_name.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qv70::unitsim {

constexpr int kSlotCount = 5;       // root entries 0-4
constexpr int kInformationSlot = 4; // "QV70.CSV"

// Where the volume's parts are, in card sectors of 512 bytes.
struct VolumeLayout {
    static constexpr uint32_t kVolumeStart = 32;     // first sector of the partition
    static constexpr uint32_t kReservedSectors = 32; // boot sector + padding
    static constexpr uint32_t kSectorsPerFat = 32;   // one block each
    static constexpr uint32_t kRootEntries = 512;    // one block
    static constexpr uint32_t kSystemSectors = kReservedSectors + 2 * kSectorsPerFat + 32;

    uint32_t clusters = 0;
    bool fat16 = false;

    uint32_t VolumeSectors() const { return kSystemSectors + clusters * (kBlockDataBytes / kPageDataBytes); }
    static VolumeLayout ForClusters(uint32_t clusters);
};

class FatVolume {
public:
    explicit FatVolume(BlockMap& map) : m_map(map) {}

    // Erases the card and writes an empty volume of the geometry's size.
    bool Format(const CardGeometry& geometry, uint32_t volumeId);
    // Reads the boot structures; false when the card holds no volume of this
    // layout (unformatted, foreign or damaged).
    bool Mount(const CardGeometry& geometry);
    void Unmount() { m_mounted = false; }
    bool Mounted() const { return m_mounted; }
    const VolumeLayout& Layout() const { return m_layout; }

    // The slot's directory entry, or nothing when the slot is empty.
    std::optional<DirEntry> Slot(int slot) const;
    int FindSlot(const ShortName& name) const; // -1 when no slot holds the name
    uint32_t FreeClusters() const;

    // The clusters of a file of `size` bytes from `first`, or nothing when the
    // chain is broken (out of range, too short, looping).
    std::optional<std::vector<uint16_t>> Chain(uint16_t first, uint32_t size) const;
    void ReadCluster(uint16_t cluster, uint8_t* out) const;

    // Writing a file: clusters are taken and filled one by one; they stay free
    // on the card until CommitFile links them, so an abandoned write leaves
    // nothing behind (ReleaseClusters returns them).
    std::optional<uint16_t> AllocateCluster();
    bool WriteCluster(uint16_t cluster, const uint8_t* data);
    void ReleaseClusters(const std::vector<uint16_t>& clusters);
    bool CommitFile(int slot, const ShortName& name, const std::vector<uint16_t>& clusters, uint32_t size);
    bool DeleteSlot(int slot);

private:
    uint16_t FatEntry(uint32_t cluster) const { return m_fat[cluster]; }
    uint16_t EndOfChain() const { return m_layout.fat16 ? 0xFFFF : 0x0FFF; }
    bool IsEndOfChain(uint16_t v) const { return v >= (m_layout.fat16 ? 0xFFF8 : 0x0FF8); }
    bool WriteFats();
    bool WriteRootDirectory();
    DirEntry* RootEntry(int index) { return reinterpret_cast<DirEntry*>(m_root.data()) + index; }
    const DirEntry* RootEntry(int index) const {
        return reinterpret_cast<const DirEntry*>(m_root.data()) + index;
    }

    BlockMap& m_map;
    bool m_mounted = false;
    VolumeLayout m_layout;
    std::vector<uint16_t> m_fat; // entries 0 .. clusters + 1
    std::vector<uint8_t> m_root; // the root directory block
    uint32_t m_allocCursor = 2;
};

} // namespace qv70::unitsim
