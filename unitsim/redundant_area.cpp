#include "redundant_area.h"

#include "byte_order.h"

#include <cstring>

namespace qv70::unitsim {

namespace {

int Parity(uint32_t v) {
    return __builtin_parity(v);
}

// Parity of every byte value, so that the ECC costs one lookup a byte.
struct ParityTable {
    uint8_t odd[256];
    constexpr ParityTable() : odd{} {
        for (int v = 0; v < 256; ++v) {
            int p = 0;
            for (int b = 0; b < 8; ++b)
                p ^= (v >> b) & 1;
            odd[v] = uint8_t(p);
        }
    }
};
constexpr ParityTable kParity;

} // namespace

// Hamming code over 256 bytes as SmartMedia cards use it: line parity
// (which byte) in 16 bits, column parity (which bit) in 6 bits, stored
// inverted so that an erased page's ECC reads 0xFF. Line parity bit 2k+1 is
// the parity of the bytes whose index has bit k set, bit 2k of those whose
// index has it clear; both follow from the xor of the indexes of the odd
// bytes and how many there are.
void ComputeEcc256(const uint8_t* data, uint8_t ecc[3]) {
    uint32_t oddIndexes = 0, oddCount = 0;
    uint8_t columnXor = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        columnXor ^= data[i];
        const uint32_t odd = kParity.odd[data[i]];
        oddIndexes ^= i & (0u - odd);
        oddCount += odd;
    }
    uint32_t linePar = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const uint32_t set = (oddIndexes >> bit) & 1;
        const uint32_t clear = (oddCount & 1) ^ set;
        linePar |= set << (2 * bit + 1) | clear << (2 * bit);
    }
    uint8_t cp = 0; // CP0..CP5
    const uint8_t c = columnXor;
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
