// Wave files for tests, built chunk by chunk: the 44-byte canonical form
// (16-bit mono, 44.1 kHz) the unit takes, with constant, distinct or
// pseudo-random samples so that a transfer that shifts or repeats a chunk
// cannot pass a comparison, and the malformed files the wave rule must refuse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

inline constexpr std::uint32_t kCanonicalWaveHeaderBytes = 44;

// The header of a canonical file whose data chunk holds `sampleBytes` bytes.
inline std::string CanonicalWaveHeader(std::uint32_t sampleBytes) {
    return WaveBytes({{"fmt ", FmtBody()}, {"data", "", sampleBytes}},
                     kCanonicalWaveHeaderBytes - 8 + sampleBytes);
}

// The canonical file with `samples`.
inline std::string CanonicalWave(const std::string& samples) {
    return CanonicalWaveHeader(std::uint32_t(samples.size())) + samples;
}

// The canonical file with `sampleBytes` bytes of samples, each `fill`.
inline std::string CanonicalWave(std::uint32_t sampleBytes, char fill = 'x') {
    return CanonicalWave(std::string(sampleBytes, fill));
}

// Distinct sample bytes, so that a copy from the wrong place shows.
inline std::string Samples(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = char((i * 7 + seed * 31) & 0xFF);
    return s;
}

// The canonical file with `sampleBytes` bytes of pseudo-random samples; the same seed gives the same file.
inline std::string NoiseWave(std::uint32_t sampleBytes, std::uint32_t seed = 1) {
    std::string samples;
    samples.reserve(sampleBytes);
    std::uint32_t x = seed;
    for (std::uint32_t i = 0; i < sampleBytes; ++i)
        samples.push_back(char((x = x * 1664525u + 1013904223u) >> 24));
    return CanonicalWave(samples);
}

} // namespace qv70::test
