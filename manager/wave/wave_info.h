// WaveInfo and the one audio format the unit plays.
#pragma once

#include <cstdint>

namespace qv70 {

// What ParseWaveFile learns about one file.  The first eight fields are the
// first 24 bytes of the "fmt " chunk, header included, in file order.
struct WaveInfo {
    char fmtChunkId[4];         // "fmt " once a "fmt " chunk was read
    std::uint32_t fmtChunkSize; // size field of the "fmt " chunk
    std::uint16_t formatTag;    // 1 = PCM
    std::uint16_t channels;
    std::uint32_t sampleRate; // samples per second
    std::uint32_t byteRate;   // bytes per second
    std::uint16_t blockAlign; // bytes per sample frame
    std::uint16_t bitsPerSample;
    std::uint32_t dataOffset; // file position of the first sample byte
    std::uint32_t dataSize;   // size field of the "data" chunk
    bool hasExtraChunks;      // a chunk other than "fmt " and "data" was seen
    bool riffSizeTooLarge;    // RIFF size field > file size + 8

    bool HasFmtChunk() const;
};

// The accepted format: 16-bit mono PCM at 44,100 samples per second.
inline constexpr std::uint16_t kWavePcm = 1;
inline constexpr std::uint16_t kWaveChannels = 1;
inline constexpr std::uint32_t kWaveSampleRate = 44100;
inline constexpr std::uint32_t kWaveByteRate = 88200;
inline constexpr std::uint16_t kWaveBlockAlign = 2;
inline constexpr std::uint16_t kWaveBitsPerSample = 16;
inline constexpr std::uint32_t kWaveMinFmtChunkSize = 16;

// The canonical file: 44-byte header, then the samples.
inline constexpr std::uint32_t kCanonicalHeaderBytes = 44;
// Sample data moves in blocks of at most this size, through one buffer.
inline constexpr std::uint32_t kWaveCopyBlockBytes = 262144;

} // namespace qv70
