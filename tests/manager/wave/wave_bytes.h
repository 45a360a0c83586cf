// Builds the bytes of wave files chunk by chunk, including the malformed
// ones the rule must refuse.
#pragma once

#include "wave_fault.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qv70 {
// Failures show the fault's words, not its bytes.
inline void PrintTo(WaveFault fault, std::ostream* os) {
    *os << '"' << WaveFaultText(fault) << '"';
}
} // namespace qv70

namespace qv70::test {

inline std::string Le16(std::uint16_t v) {
    return {char(v & 0xFF), char(v >> 8)};
}
inline std::string Le32(std::uint32_t v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

struct WaveFormat {
    std::uint16_t tag = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 44100;
    std::uint32_t byteRate = 88200;
    std::uint16_t blockAlign = 2;
    std::uint16_t bits = 16;
};

// The body of a "fmt " chunk: the 16 standard bytes, then `extra` zero bytes.
inline std::string FmtBody(const WaveFormat& f = {}, std::size_t extra = 0) {
    return Le16(f.tag) + Le16(f.channels) + Le32(f.rate) + Le32(f.byteRate) + Le16(f.blockAlign) +
           Le16(f.bits) + std::string(extra, '\0');
}

// Distinct sample bytes, so that a copy from the wrong place shows.
inline std::string Samples(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = char((i * 7 + seed * 31) & 0xFF);
    return s;
}

struct Chunk {
    std::string id;
    std::string body;
    std::optional<std::uint32_t> sizeField = std::nullopt; // default: body size
};

// "RIFF" + size + "WAVE" + the chunks, unpadded.  The RIFF size defaults to
// the file size - 8.
inline std::string WaveBytes(const std::vector<Chunk>& chunks, std::optional<std::uint32_t> riffSize = {}) {
    std::string body = "WAVE";
    for (const Chunk& c : chunks)
        body += c.id + Le32(c.sizeField.value_or(std::uint32_t(c.body.size()))) + c.body;
    return "RIFF" + Le32(riffSize.value_or(std::uint32_t(body.size()))) + body;
}

// The canonical file of the accepted format with `samples`.
inline std::string CanonicalWave(const std::string& samples) {
    return WaveBytes({{"fmt ", FmtBody()}, {"data", samples}});
}

} // namespace qv70::test
