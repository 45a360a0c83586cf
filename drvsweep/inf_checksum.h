// The content checksum of INF files: CRC-16/X-25 (reflected polynomial
// 0x8408, initial value 0xFFFF, final XOR 0xFFFF).
#pragma once

#include <cstdint>
#include <string_view>

namespace drvsweep {

std::uint16_t InfChecksum(std::string_view bytes);

} // namespace drvsweep
