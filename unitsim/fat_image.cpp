/*
 * Copies a card image's FAT volume out as raw 512-byte sectors. It opens the card, takes its lock,
 * rebuilds the block map and mounts the volume. It then streams sectors from kVolumeStart to the
 * volume's end into a temporary file and renames that file onto the output, so the output is
 * either whole or left untouched.
 */
#include "fat_image.h"

#include "block_map.h"
#include "fat_volume.h"
#include "nand_card.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qv70::unitsim {

bool ExtractFatVolume(const std::string& cardPath, const std::string& outPath, std::string* error) {
    auto card = NandCard::Open(cardPath, true, error);
    if (!card)
        return false;
    if (!card->TryLock()) {
        *error = cardPath + ": card image is in use by another program";
        return false;
    }
    BlockMap map(*card);
    map.Rebuild();
    FatVolume volume(map);
    if (!volume.Mount(card->Geometry())) {
        *error = cardPath + ": the card holds no FAT volume (format it first)";
        return false;
    }
    // Copied under a temporary name and renamed: the output is whole or absent.
    const std::string temp = outPath + ".part";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) {
        *error = temp + ": " + std::strerror(errno);
        return false;
    }
    const uint32_t first = VolumeLayout::kVolumeStart;
    const uint32_t end = first + volume.Layout().VolumeSectors();
    std::vector<uint8_t> sector(kPageDataBytes);
    bool ok = true;
    for (uint32_t s = first; ok && s < end; ++s) {
        // Sector s is page s % 32 of logical block s / 32; sector 70, for example, is block 2,
        // page 6. An unmapped block reads as 0xFF bytes.
        map.ReadPageData(s / kPagesPerBlock, s % kPagesPerBlock, sector.data());
        ok = std::fwrite(sector.data(), 1, sector.size(), out) == sector.size();
    }
    // The file is closed even after a failed write; a failed close also fails the copy.
    ok = std::fclose(out) == 0 && ok;
    if (ok && std::rename(temp.c_str(), outPath.c_str()) != 0)
        ok = false;
    if (!ok) {
        *error = outPath + ": " + std::strerror(errno);
        // The partial file is removed on any failure, whether in writing, closing or renaming.
        std::remove(temp.c_str());
    }
    return ok;
}

} // namespace qv70::unitsim
