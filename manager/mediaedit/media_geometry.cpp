/*
 * Decodes the six-byte media identity reply into a MediaGeometry, refusing impossible ones, and
 * maps a card kind or a block count to a factory image file name through one shared table.
 */
#include "media_geometry.h"

namespace qv70 {

namespace {

struct FactoryImage {
    int mediaKind;
    std::uint32_t blocks;
    const char* name;
};

constexpr FactoryImage kFactoryImages[] = {
    {1, 1024, "MEDIA16.DAT"},
    {2, 2048, "MEDIA32.DAT"},
    {3, 4096, "MEDIA64.DAT"},
    {4, 8192, "MEDIA128.DAT"},
};

// Two bytes, low byte first: 0x20, 0x00 gives 32.
std::uint32_t Word(const BYTE* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8;
}

} // namespace

std::optional<MediaGeometry> ParseMediaId(const BYTE mediaId[6]) {
    // Byte 0 is the maker, byte 1 the device code, bytes 2-3 the pages per block and bytes 4-5 the
    // block count.
    MediaGeometry geometry{mediaId[0], mediaId[1], Word(mediaId + 2), Word(mediaId + 4)};
    if (geometry.pagesPerBlock == 0 || geometry.blocks == 0 || geometry.TotalPages() > kMaxCardPages)
        return std::nullopt;
    return geometry;
}

const char* FactoryImageNameForKind(int mediaKind) {
    for (const FactoryImage& image : kFactoryImages)
        if (image.mediaKind == mediaKind)
            return image.name;
    return nullptr;
}

const char* FactoryImageNameForBlocks(std::uint32_t blocks) {
    for (const FactoryImage& image : kFactoryImages)
        if (image.blocks == blocks)
            return image.name;
    return nullptr;
}

} // namespace qv70
