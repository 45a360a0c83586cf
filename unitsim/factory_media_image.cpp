// qv70_factory_media_image SIZE OUT: the factory image of a card of SIZE MB
// (16, 32, 64 or 128): the system area of a freshly formatted card, its first
// six blocks as 528-byte pages. Erasing a card and writing these blocks gives
// an empty volume, which is what the page editor's "Start" does. Run at build
// time to make "MEDIA16.DAT" ... "MEDIA128.DAT".
#include "block_map.h"
#include "fat_volume.h"
#include "nand_card.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace qv70::unitsim;

// The volume id a unit numbered 0 gives the volumes it formats.
constexpr uint32_t kFactoryVolumeId = 0x51370000;

bool Formatted(NandCard& card) {
    if (!card.TryLock())
        return false;
    BlockMap map(card);
    map.Rebuild();
    FatVolume volume(map);
    const bool formatted = volume.Format(card.Geometry(), kFactoryVolumeId);
    card.Unlock();
    return formatted;
}

bool WriteSystemArea(const std::string& cardPath, const std::string& out) {
    std::ifstream card(cardPath, std::ios::binary);
    std::string bytes(kSystemPhysicalBlocks * kBlockBytes, '\0');
    if (!card.read(bytes.data(), std::streamsize(bytes.size())))
        return false;
    std::ofstream image(out, std::ios::binary | std::ios::trunc);
    return bool(image.write(bytes.data(), std::streamsize(bytes.size()))) && bool(image.flush());
}

int Run(unsigned sizeMb, const std::string& out) {
    const auto geometry = GeometryForSize(sizeMb);
    if (!geometry) {
        std::fprintf(stderr, "no card of %u MB\n", sizeMb);
        return 2;
    }
    const std::string cardPath = out + ".card";
    ::unlink(cardPath.c_str());
    std::string error;
    bool ok = NandCard::CreateErased(cardPath, *geometry, &error);
    if (ok) {
        std::unique_ptr<NandCard> card = NandCard::Open(cardPath, false, &error);
        ok = card && Formatted(*card) && WriteSystemArea(cardPath, out);
    }
    ::unlink(cardPath.c_str());
    if (!ok)
        std::fprintf(stderr, "%s: cannot make the factory image %s\n", out.c_str(), error.c_str());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SIZE OUT\n", argv[0]);
        return 2;
    }
    return Run(unsigned(std::strtoul(argv[1], nullptr, 10)), argv[2]);
}
