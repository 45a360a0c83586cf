#include "redundant_area.h"

#include "byte_order.h"

#include <bit>
#include <cstring>

namespace qv70::unitsim {

namespace {

int Parity(uint32_t v) {
    return __builtin_parity(v);
}

// Byte 0 in the lowest lane, whatever the machine's order.
uint64_t LoadLe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

} // namespace

// Hamming code over 256 bytes as SmartMedia cards use it: line parity
// (which byte) in 16 bits, column parity (which bit) in 6 bits, stored
// inverted so that an erased page's ECC reads 0xFF. Line parity bit 2k+1 is
// the parity of the bytes whose index has bit k set, bit 2k of those whose
// index has it clear. The parity of a set of bytes is the parity of their
// xor, so the page is folded as 32 words: index bits 3-7 pick the word, bits
// 0-2 the byte lane within it.
void ComputeEcc256(const uint8_t* data, uint8_t ecc[3]) {
    uint64_t all = 0;
    uint64_t wordsWithBit[5] = {}; // xor of the words whose index has bit j set
    for (uint32_t w = 0; w < 32; ++w) {
        const uint64_t word = LoadLe64(data + 8 * w);
        all ^= word;
        for (uint32_t j = 0; j < 5; ++j)
            wordsWithBit[j] ^= word & (0 - uint64_t((w >> j) & 1));
    }
    // Byte lanes whose lane number has bit 0, 1 or 2 set (lane 0 the lowest byte).
    constexpr uint64_t kLanesWithBit[3] = {0xFF00FF00FF00FF00u, 0xFFFF0000FFFF0000u, 0xFFFFFFFF00000000u};
    const uint32_t total = uint32_t(__builtin_parityll(all));
    uint32_t linePar = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const uint64_t bytes = bit < 3 ? all & kLanesWithBit[bit] : wordsWithBit[bit - 3];
        const uint32_t set = uint32_t(__builtin_parityll(bytes));
        linePar |= set << (2 * bit + 1) | (total ^ set) << (2 * bit);
    }
    uint8_t c = 0; // xor of all bytes: each bit the parity of that bit column
    for (int lane = 0; lane < 8; ++lane)
        c ^= uint8_t(all >> (8 * lane));
    uint8_t cp = 0;              // CP0..CP5
    cp |= Parity(c & 0x55) << 0; // CP0: bits 0,2,4,6
    cp |= Parity(c & 0xAA) << 1; // CP1: bits 1,3,5,7
    cp |= Parity(c & 0x33) << 2; // CP2
    cp |= Parity(c & 0xCC) << 3; // CP3
    cp |= Parity(c & 0x0F) << 4; // CP4
    cp |= Parity(c & 0xF0) << 5; // CP5
    ecc[0] = uint8_t(~(linePar & 0xFF));
    ecc[1] = uint8_t(~((linePar >> 8) & 0xFF));
    ecc[2] = uint8_t(~((cp << 2) & 0xFC));
}

void FillRedundantArea(RedundantArea& area, const uint8_t* data, uint16_t logical, uint32_t sequence) {
    std::memset(&area, 0xFF, sizeof(area));
    PutLe32(area.sequence, sequence);
    PutLe16(area.blockAddress1, logical);
    PutLe16(area.blockAddress2, logical);
    ComputeEcc256(data, area.ecc1);
    ComputeEcc256(data + 256, area.ecc2);
}

uint16_t ClaimedBlock(const RedundantArea& area) {
    const uint16_t a1 = GetLe16(area.blockAddress1);
    return a1 == GetLe16(area.blockAddress2) ? a1 : kNoBlockAddress;
}

uint32_t CopySequence(const RedundantArea& area) {
    return GetLe32(area.sequence);
}

bool MarksBadBlock(const RedundantArea& area) {
    return area.blockStatus != kGoodStatus;
}

} // namespace qv70::unitsim
