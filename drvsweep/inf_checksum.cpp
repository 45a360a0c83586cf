/*
 * Computes the INF content checksum one bit at a time, with no lookup table.
 */
#include "inf_checksum.h"

namespace drvsweep {

std::uint16_t InfChecksum(std::string_view bytes) {
    std::uint16_t crc = 0xFFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // Reflected form: the low bit decides whether the shifted value takes the polynomial.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0x8408) : std::uint16_t(crc >> 1);
    }
    return std::uint16_t(crc ^ 0xFFFF);
}

} // namespace drvsweep
