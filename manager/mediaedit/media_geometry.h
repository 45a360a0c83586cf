// The card as the raw page requests see it: its identity and geometry from
// the media identity, the page layout, and the factory images of each size.
#pragma once

#include "iqv70usbdevice.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qv70 {

inline constexpr std::uint32_t kCardPageBytes = kQv70PageBytes; // 512 data + 16 redundant
inline constexpr std::uint32_t kCardPageDataBytes = 512;
// The largest card (128 MB): the page field's range while the card is unknown.
inline constexpr std::uint64_t kMaxCardPages = 262144;
// The system area "Start" writes from a factory image: the card's first blocks.
inline constexpr std::uint32_t kSystemAreaBlocks = 6;

using CardPage = std::array<BYTE, kCardPageBytes>;

struct MediaGeometry {
    BYTE maker = 0;
    BYTE deviceCode = 0;
    std::uint32_t pagesPerBlock = 0;
    std::uint32_t blocks = 0;

    std::uint64_t TotalPages() const { return std::uint64_t(pagesPerBlock) * blocks; }
    std::uint64_t ImageBytes() const { return TotalPages() * kCardPageBytes; }
    std::uint64_t SystemAreaPages() const { return std::uint64_t(pagesPerBlock) * kSystemAreaBlocks; }
};

// The geometry in a media identity reply; nullopt for one no card can have
// (no pages or blocks, or more pages than the largest card).
std::optional<MediaGeometry> ParseMediaId(const BYTE mediaId[6]);

// Byte offset of page `page` in an image file.
constexpr std::uint64_t ImageOffsetOfPage(std::uint64_t page) {
    return page * kCardPageBytes;
}

// "MEDIA16.DAT" ... "MEDIA128.DAT": the factory image of a card kind (the
// document's card size: 1 16 MB ... 4 128 MB) or of a card with `blocks`
// blocks of 32 pages; nullptr for kind 0 and for sizes no card has.
const char* FactoryImageNameForKind(int mediaKind);
const char* FactoryImageNameForBlocks(std::uint32_t blocks);

} // namespace qv70
