// Wave files for tests: the 44-byte canonical form (16-bit mono, 44.1 kHz)
// the unit takes, with a constant fill or with pseudo-random samples so that
// a transfer that shifts or repeats a chunk cannot pass a comparison.
#pragma once

#include <cstdint>
#include <string>

namespace qv70::test {

inline constexpr std::uint32_t kCanonicalWaveHeaderBytes = 44;

inline std::string CanonicalWaveHeader(std::uint32_t sampleBytes) {
    std::string bytes = "RIFF";
    auto put = [&bytes](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            bytes.push_back(char(v >> (8 * i)));
    };
    put(36 + sampleBytes, 4);
    bytes += "WAVEfmt ";
    put(16, 4);    // fmt chunk size
    put(1, 2);     // PCM
    put(1, 2);     // mono
    put(44100, 4); // samples per second
    put(88200, 4); // bytes per second
    put(2, 2);     // block align
    put(16, 2);    // bits per sample
    bytes += "data";
    put(sampleBytes, 4);
    return bytes;
}

// `sampleBytes` bytes of samples, each `fill`.
inline std::string CanonicalWave(std::uint32_t sampleBytes, char fill = 'x') {
    return CanonicalWaveHeader(sampleBytes).append(sampleBytes, fill);
}

// `sampleBytes` bytes of pseudo-random samples; the same seed gives the same file.
inline std::string NoiseWave(std::uint32_t sampleBytes, std::uint32_t seed = 1) {
    std::string bytes = CanonicalWaveHeader(sampleBytes);
    bytes.reserve(bytes.size() + sampleBytes);
    std::uint32_t x = seed;
    for (std::uint32_t i = 0; i < sampleBytes; ++i)
        bytes.push_back(char((x = x * 1664525u + 1013904223u) >> 24));
    return bytes;
}

} // namespace qv70::test
