#include "wave_parse.h"

#include "byte_order.h"
#include "posix_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace qv70 {

namespace {

constexpr std::uint64_t kChunkHeaderBytes = 8;
constexpr std::uint64_t kRiffHeaderBytes = 12;
constexpr std::uint64_t kFmtFieldBytes = 24; // "fmt " header + the fields WaveInfo keeps
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFF;

bool IdIs(const unsigned char* p, const char* id) {
    return std::memcmp(p, id, 4) == 0;
}

WaveFault OpenFault(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return WaveFault::FileNotFound;
    case EACCES:
    case EPERM:
        return WaveFault::NoPermission;
    case EINVAL:
    case EISDIR:
    case ENXIO:
        return WaveFault::NotARegularFile;
    default:
        return WaveFault::CannotRead;
    }
}

void StoreFmtFields(const unsigned char* f, WaveInfo& info) {
    std::memcpy(info.fmtChunkId, f, 4);
    info.fmtChunkSize = GetLe32(f + 4);
    info.formatTag = GetLe16(f + 8);
    info.channels = GetLe16(f + 10);
    info.sampleRate = GetLe32(f + 12);
    info.byteRate = GetLe32(f + 16);
    info.blockAlign = GetLe16(f + 20);
    info.bitsPerSample = GetLe16(f + 22);
}

// Walks the chunks after the RIFF header.  Positions are 64-bit and every
// chunk ends strictly after it starts, so any size field moves forward and
// the walk ends; a chunk reaching past the end of the file ends it too.
// Chunks are not padded to even sizes; a later "fmt " or "data" chunk
// replaces the values of an earlier one.
WaveFault WalkChunks(int fd, std::uint64_t fileSize, WaveInfo& info) {
    std::uint64_t pos = kRiffHeaderBytes;
    while (pos < fileSize) {
        unsigned char header[kChunkHeaderBytes];
        if (pos + kChunkHeaderBytes > fileSize || !ReadFully(fd, header, sizeof header, off_t(pos)))
            return WaveFault::TruncatedChunkHeader;
        const std::uint32_t size = GetLe32(header + 4);
        if (IdIs(header, "fmt ")) {
            if (size < kWaveMinFmtChunkSize)
                return WaveFault::FmtChunkTooShort;
            unsigned char fields[kFmtFieldBytes];
            if (!ReadFully(fd, fields, sizeof fields, off_t(pos)))
                return WaveFault::TruncatedFmtChunk;
            StoreFmtFields(fields, info);
        } else if (IdIs(header, "data")) {
            info.dataOffset = static_cast<std::uint32_t>(pos + kChunkHeaderBytes);
            info.dataSize = size;
        } else {
            info.hasExtraChunks = true;
        }
        pos += kChunkHeaderBytes + size;
    }
    return WaveFault::None;
}

} // namespace

bool WaveInfo::HasFmtChunk() const {
    return std::memcmp(fmtChunkId, "fmt ", 4) == 0;
}

WaveFault ParseWaveFileEx(const std::string& path, WaveInfo& info) {
    info = WaveInfo{};
    UniqueFd fd = OpenRegularFileForReading(path);
    if (!fd.IsOpen())
        return OpenFault(errno);
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0)
        return WaveFault::CannotRead;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    if (fileSize == 0)
        return WaveFault::EmptyFile;
    if (fileSize > kMaxFileSize)
        return WaveFault::TooLarge;

    unsigned char riff[kRiffHeaderBytes];
    if (fileSize < kRiffHeaderBytes)
        return WaveFault::NotRiffWave;
    if (!ReadFully(fd.Get(), riff, sizeof riff, 0))
        return WaveFault::CannotRead;
    if (!IdIs(riff, "RIFF") || !IdIs(riff + 8, "WAVE"))
        return WaveFault::NotRiffWave;
    // Against file size + 8, as stored files have always been judged.
    info.riffSizeTooLarge = GetLe32(riff + 4) > fileSize + 8;

    if (const WaveFault f = WalkChunks(fd.Get(), fileSize, info); f != WaveFault::None)
        return f;
    if (info.dataSize == 0)
        return WaveFault::NoSampleData;
    // A header that promises more samples than the file holds would reach the
    // unit as a lie.
    if (std::uint64_t(info.dataOffset) + info.dataSize > fileSize)
        return WaveFault::DataPastEnd;
    return WaveFault::None;
}

bool ParseWaveFile(const std::string& path, WaveInfo& info) {
    return ParseWaveFileEx(path, info) == WaveFault::None;
}

} // namespace qv70
