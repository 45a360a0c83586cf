/*
 * Formats, mounts and edits a FAT12 or FAT16 volume laid on the block map, with one cluster per 16
 * KiB logical block. Format erases the card, writes the MBR and boot sector blocks and an empty
 * FAT and root directory, then mounts. Mount checks those structures against the fixed layout and
 * loads FAT1 into m_fat and the root directory into m_root. A file is written through
 * AllocateCluster (an in-memory claim) and WriteCluster, then CommitFile links the chain and
 * writes both FAT copies and the directory entry. ReleaseClusters drops the claims.
 */
#include "fat_volume.h"

#include "byte_order.h"

#include <cstring>

namespace qv70::unitsim {

namespace {

// FAT12 can address at most 4084 clusters; ForClusters makes any larger volume FAT16.
constexpr uint32_t kFat12MaxClusters = 4084;
// Each page is one sector, so a block is 32 sectors and one cluster.
constexpr uint32_t kSectorsPerBlock = kPagesPerBlock;
constexpr uint32_t kSectorsPerTrack = 32;
// DOS date packing: years since 1980 in bits 9-15, the month in bits 5-8 and the day in bits 0-4,
// giving 0x2821.
constexpr uint16_t kFixedDate = ((2000 - 1980) << 9) | (1 << 5) | 1; // the unit has no clock: 2000-01-01
constexpr uint8_t kMediaFixed = 0xF8;

uint32_t HeadsFor(uint32_t totalSectors) {
    // One more head per 32768 sectors is needed, rounded up to a power of two from 2 and capped at
    // 128. A 16 MB card (32768 sectors) gets 2 heads; a 128 MB card (262144 sectors) needs 9 and
    // gets 16.
    const uint32_t heads = totalSectors / (kSectorsPerTrack * 1024) + 1;
    uint32_t h = 2;
    while (h < heads && h < 128)
        h *= 2;
    return h;
}

// Writes the partition-entry CHS triple: the head, then the 1-based sector in bits 0-5 with
// cylinder bits 8-9 in bits 6-7, then the cylinder's low byte. Cylinders past 1023 are clamped.
// For example, LBA 32 with 2 heads gives cylinder 0, head 1, sector 1, written as 01 01 00.
void PutChs(uint8_t* out, uint32_t lba, uint32_t heads) {
    const uint32_t cyl = lba / (heads * kSectorsPerTrack);
    const uint32_t head = (lba / kSectorsPerTrack) % heads;
    const uint32_t sector = lba % kSectorsPerTrack + 1;
    const uint32_t c = cyl > 1023 ? 1023 : cyl;
    out[0] = uint8_t(head);
    out[1] = uint8_t(sector | ((c >> 2) & 0xC0));
    out[2] = uint8_t(c);
}

void BuildMbr(uint8_t* block, const VolumeLayout& layout, uint32_t cardSectors) {
    auto* mbr = reinterpret_cast<MasterBootRecord*>(block);
    // Only the first partition is filled; the caller's zeroed block leaves the other three empty
    // and not active.
    PartitionEntry& p = mbr->partitions[0];
    const uint32_t first = VolumeLayout::kVolumeStart;
    const uint32_t count = layout.VolumeSectors();
    const uint32_t heads = HeadsFor(cardSectors);
    p.bootIndicator = 0;
    // The type is 0x01 for FAT12, 0x04 for FAT16 under 65536 sectors, and 0x06 otherwise.
    p.type = !layout.fat16 ? 0x01 : (count < 65536 ? 0x04 : 0x06);
    PutChs(p.startChs, first, heads);
    PutChs(p.endChs, first + count - 1, heads);
    PutLe32(p.firstSector, first);
    PutLe32(p.sectorCount, count);
    mbr->signature[0] = 0x55;
    mbr->signature[1] = 0xAA;
}

void BuildBootSector(uint8_t* block, const VolumeLayout& layout, uint32_t cardSectors, uint32_t volumeId) {
    auto* bs = reinterpret_cast<BootSector*>(block);
    bs->jump[0] = 0xEB;
    bs->jump[1] = 0x3C;
    bs->jump[2] = 0x90;
    std::memcpy(bs->oemName, "QV70UNIT", 8);
    PutLe16(bs->bytesPerSector, kPageDataBytes);
    bs->sectorsPerCluster = uint8_t(kSectorsPerBlock);
    PutLe16(bs->reservedSectors, VolumeLayout::kReservedSectors);
    bs->fatCount = 2;
    PutLe16(bs->rootEntries, VolumeLayout::kRootEntries);
    const uint32_t total = layout.VolumeSectors();
    // The 16-bit count is used when it fits, otherwise the 32-bit one; the other field stays zero.
    // Mount reads them back in the same order.
    if (total < 65536)
        PutLe16(bs->totalSectors16, uint16_t(total));
    else
        PutLe32(bs->totalSectors32, total);
    bs->media = kMediaFixed;
    PutLe16(bs->sectorsPerFat, VolumeLayout::kSectorsPerFat);
    PutLe16(bs->sectorsPerTrack, kSectorsPerTrack);
    PutLe16(bs->heads, uint16_t(HeadsFor(cardSectors)));
    PutLe32(bs->hiddenSectors, VolumeLayout::kVolumeStart);
    bs->driveNumber = 0x80;
    bs->bootSignature = 0x29;
    PutLe32(bs->volumeId, volumeId);
    std::memcpy(bs->volumeLabel, "NO NAME    ", 11);
    std::memcpy(bs->fsType, layout.fat16 ? "FAT16   " : "FAT12   ", 8);
    bs->signature[0] = 0x55;
    bs->signature[1] = 0xAA;
}

} // namespace

VolumeLayout VolumeLayout::ForClusters(uint32_t clusters) {
    VolumeLayout l;
    l.clusters = clusters;
    // The cluster count decides the type: 16 MB (1015 clusters) and 32 MB (2039) give FAT12, while
    // 64 MB (4087) and 128 MB (8183) give FAT16.
    l.fat16 = clusters > kFat12MaxClusters;
    return l;
}

bool FatVolume::Format(const CardGeometry& geometry, uint32_t volumeId) {
    // The volume stays unmounted if any step below fails.
    m_mounted = false;
    // EraseAll erases every good block and rebuilds the map empty, so any older volume is gone.
    m_map.EraseAll();
    const VolumeLayout layout = VolumeLayout::ForClusters(geometry.Clusters());
    const uint32_t cardSectors = geometry.Pages();
    std::vector<uint8_t> block(kBlockDataBytes, 0);

    BuildMbr(block.data(), layout, cardSectors);
    if (!m_map.WriteBlock(kMbrBlock, block.data()))
        return false;
    // The block is zeroed again so no MBR bytes leak into the boot sector.
    std::fill(block.begin(), block.end(), 0);
    BuildBootSector(block.data(), layout, cardSectors, volumeId);
    if (!m_map.WriteBlock(kBootBlock, block.data()))
        return false;

    m_layout = layout;
    // Entries 0 and 1 are reserved, hence two entries more than the cluster count.
    m_fat.assign(layout.clusters + 2, 0);
    // Entry 0 holds the media byte in its low 8 bits with the rest set: 0xFFF8 on FAT16, 0xFF8 on
    // FAT12.
    m_fat[0] = layout.fat16 ? 0xFF00 | kMediaFixed : 0x0F00 | kMediaFixed;
    m_fat[1] = EndOfChain();
    m_root.assign(kBlockDataBytes, 0);
    for (int slot = 0; slot < kSlotCount; ++slot)
        RootEntry(slot)->name[0] = kDirEntryDeleted;
    if (!WriteFats() || !WriteRootDirectory())
        return false;
    // Mounting reads back what was just written, so a successful Format also proves the volume
    // mounts.
    return Mount(geometry);
}

bool FatVolume::Mount(const CardGeometry& geometry) {
    m_mounted = false;
    uint8_t sector[kPageDataBytes];
    m_map.ReadPageData(kMbrBlock, 0, sector);
    const auto* mbr = reinterpret_cast<const MasterBootRecord*>(sector);
    if (mbr->signature[0] != 0x55 || mbr->signature[1] != 0xAA ||
        GetLe32(mbr->partitions[0].firstSector) != VolumeLayout::kVolumeStart)
        return false;

    m_map.ReadPageData(kBootBlock, 0, sector);
    const auto* bs = reinterpret_cast<const BootSector*>(sector);
    const uint32_t total =
        GetLe16(bs->totalSectors16) ? GetLe16(bs->totalSectors16) : GetLe32(bs->totalSectors32);
    // Every fixed field must match what BuildBootSector writes, so a volume laid out any other way
    // is refused.
    if (bs->signature[0] != 0x55 || bs->signature[1] != 0xAA ||
        GetLe16(bs->bytesPerSector) != kPageDataBytes || bs->sectorsPerCluster != kSectorsPerBlock ||
        GetLe16(bs->reservedSectors) != VolumeLayout::kReservedSectors || bs->fatCount != 2 ||
        GetLe16(bs->rootEntries) != VolumeLayout::kRootEntries ||
        GetLe16(bs->sectorsPerFat) != VolumeLayout::kSectorsPerFat || total < VolumeLayout::kSystemSectors)
        return false;
    // Counts whole clusters past the system sectors; kSystemSectors plus 1015 × 32 gives 1015.
    const uint32_t clusters = (total - VolumeLayout::kSystemSectors) / kSectorsPerBlock;
    if (clusters == 0 || clusters > geometry.Clusters())
        return false;
    m_layout = VolumeLayout::ForClusters(clusters);

    std::vector<uint8_t> fat(kBlockDataBytes);
    // Only FAT1 is read; FAT2 is never consulted on mount.
    m_map.ReadBlockData(kFat1Block, fat.data());
    m_fat.assign(clusters + 2, 0);
    for (uint32_t c = 0; c < clusters + 2; ++c) {
        if (m_layout.fat16) {
            m_fat[c] = GetLe16(&fat[c * 2]);
        } else {
            // FAT12 packs two 12-bit entries into three bytes, with entry c starting at byte
            // c*3/2. Entry 2 reads bytes 3-4 and keeps the low 12 bits; entry 3 reads bytes 4-5
            // and keeps the high 12 bits.
            const uint16_t pair = GetLe16(&fat[c * 3 / 2]);
            m_fat[c] = (c & 1) ? pair >> 4 : pair & 0x0FFF;
        }
    }
    m_root.assign(kBlockDataBytes, 0);
    m_map.ReadBlockData(kRootDirBlock, m_root.data());
    // After each mount, allocation restarts its search at cluster 2.
    m_allocCursor = 2;
    m_mounted = true;
    return true;
}

bool FatVolume::WriteFats() {
    std::vector<uint8_t> fat(kBlockDataBytes, 0);
    // The whole FAT is rebuilt from m_fat into a zeroed block. In FAT12 each odd entry fills the
    // high nibble of a byte the even entry before it started. The ascending order keeps both
    // halves: the even entry preserves the high nibble and the odd entry the low one.
    for (uint32_t c = 0; c < m_fat.size(); ++c) {
        if (m_layout.fat16) {
            PutLe16(&fat[c * 2], m_fat[c]);
        } else {
            uint8_t* p = &fat[c * 3 / 2];
            const uint16_t v = m_fat[c] & 0x0FFF;
            if (c & 1) {
                p[0] = uint8_t((p[0] & 0x0F) | (v << 4));
                p[1] = uint8_t(v >> 4);
            } else {
                p[0] = uint8_t(v);
                p[1] = uint8_t((p[1] & 0xF0) | (v >> 8));
            }
        }
    }
    // Both copies get the same bytes, FAT1 first. If FAT2's write fails, FAT1 is already new, and
    // FAT1 is the copy Mount reads.
    return m_map.WriteBlock(kFat1Block, fat.data()) && m_map.WriteBlock(kFat2Block, fat.data());
}

bool FatVolume::WriteRootDirectory() {
    return m_map.WriteBlock(kRootDirBlock, m_root.data());
}

std::optional<DirEntry> FatVolume::Slot(int slot) const {
    if (!m_mounted || slot < 0 || slot >= kSlotCount)
        return std::nullopt;
    const DirEntry* e = RootEntry(slot);
    if (e->name[0] == kDirEntryEnd || e->name[0] == kDirEntryDeleted)
        return std::nullopt;
    // A long-name entry has all four low attribute bits set; label and directory entries are also
    // skipped.
    if ((e->attr & kAttrLongName) == kAttrLongName || (e->attr & (kAttrVolumeLabel | kAttrDirectory)))
        return std::nullopt;
    return *e;
}

int FatVolume::FindSlot(const ShortName& name) const {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const auto e = Slot(slot);
        // Compares the 11 stored bytes of name and extension exactly; the first match wins.
        if (e && std::memcmp(e->name, name.data(), 11) == 0)
            return slot;
    }
    return -1;
}

uint32_t FatVolume::FreeClusters() const {
    if (!m_mounted)
        return 0;
    uint32_t n = 0;
    for (uint32_t c = 2; c < m_fat.size(); ++c)
        n += m_fat[c] == 0;
    return n;
}

std::optional<std::vector<uint16_t>> FatVolume::Chain(uint16_t first, uint32_t size) const {
    // Rounds the size up to whole clusters: 0 bytes need none (first is ignored), 16384 need 1,
    // 16385 need 2.
    const uint32_t needed = (size + kBlockDataBytes - 1) / kBlockDataBytes;
    std::vector<uint16_t> chain;
    if (needed == 0)
        return chain;
    uint32_t c = first;
    while (chain.size() < needed) {
        if (c < 2 || c >= m_fat.size())
            return std::nullopt;
        chain.push_back(uint16_t(c));
        const uint16_t next = FatEntry(c);
        // The chain fails if it ends or reaches a free cluster before enough clusters are
        // collected. The loop stops after `needed` steps, so even a looping chain terminates.
        if (chain.size() < needed && (IsEndOfChain(next) || next == 0))
            return std::nullopt;
        c = next;
    }
    return chain; // a chain longer than the size is tolerated, as DOS does
}

void FatVolume::ReadCluster(uint16_t cluster, uint8_t* out) const {
    // Cluster 2 is logical block kFirstDataBlock (5), so cluster c lives in block c + 3.
    m_map.ReadBlockData(kFirstDataBlock + cluster - 2u, out);
}

std::optional<uint16_t> FatVolume::AllocateCluster() {
    const uint32_t n = uint32_t(m_fat.size()) - 2;
    for (uint32_t i = 0; i < n; ++i) {
        // Searches round-robin from m_allocCursor. With 1015 clusters and the cursor at 1017, just
        // past the last cluster, the search wraps to cluster 2.
        const uint32_t c = 2 + (m_allocCursor - 2 + i) % n;
        if (m_fat[c] == 0) {
            m_fat[c] = EndOfChain(); // in memory only, until CommitFile
            m_allocCursor = c + 1;
            return uint16_t(c);
        }
    }
    return std::nullopt;
}

bool FatVolume::WriteCluster(uint16_t cluster, const uint8_t* data) {
    // The data goes to the card before any FAT link names the cluster.
    return m_map.WriteBlock(kFirstDataBlock + cluster - 2u, data);
}

void FatVolume::ReleaseClusters(const std::vector<uint16_t>& clusters) {
    // These claims are dropped in memory only; the card's FAT is untouched until the next
    // WriteFats.
    for (uint16_t c : clusters)
        m_fat[c] = 0;
}

bool FatVolume::CommitFile(int slot, const ShortName& name, const std::vector<uint16_t>& clusters,
                           uint32_t size) {
    // Links the clusters in the given order, and the last one gets end-of-chain. For example, {7,
    // 8, 12} sets fat[7]=8, fat[8]=12 and fat[12] to end-of-chain.
    for (size_t i = 0; i < clusters.size(); ++i)
        m_fat[clusters[i]] = i + 1 < clusters.size() ? clusters[i + 1] : EndOfChain();
    // The FAT is written before the entry, so a failure between the two leaves linked clusters
    // that no entry names, never an entry naming unlinked clusters.
    if (!WriteFats())
        return false;
    DirEntry e{};
    std::memcpy(e.name, name.data(), 8);
    std::memcpy(e.ext, name.data() + 8, 3);
    e.attr = kAttrArchive;
    PutLe16(e.createDate, kFixedDate);
    PutLe16(e.accessDate, kFixedDate);
    PutLe16(e.writeDate, kFixedDate);
    // An empty file gets first cluster 0.
    PutLe16(e.firstCluster, clusters.empty() ? 0 : clusters.front());
    PutLe32(e.fileSize, size);
    *RootEntry(slot) = e;
    return WriteRootDirectory();
}

bool FatVolume::DeleteSlot(int slot) {
    const auto e = Slot(slot);
    if (!e)
        return false;
    std::memset(RootEntry(slot), 0, sizeof(DirEntry));
    RootEntry(slot)->name[0] = kDirEntryDeleted;
    // The entry disappears from the card before its clusters are freed.
    if (!WriteRootDirectory())
        return false;
    // Free the chain as far as it is sound; a broken chain leaves lost
    // clusters, never a cluster of another file freed.
    uint32_t c = GetLe16(e->firstCluster);
    // The step limit of one FAT length stops a chain that loops back on itself.
    for (uint32_t steps = 0; c >= 2 && c < m_fat.size() && steps < m_fat.size(); ++steps) {
        const uint16_t next = m_fat[c];
        if (next == 0)
            break;
        m_fat[c] = 0;
        if (IsEndOfChain(next))
            break;
        c = next;
    }
    return WriteFats();
}

} // namespace qv70::unitsim
