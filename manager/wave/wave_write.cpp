#include "wave_write.h"

#include "byte_order.h"
#include "posix_file.h"
#include "replace_file.h"
#include "wave_parse.h"
#include "wave_validate.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv70 {

namespace {

constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFF;
constexpr std::uint32_t kRiffSizeOverData = kCanonicalHeaderBytes - 8; // 36

std::array<unsigned char, kCanonicalHeaderBytes> CanonicalHeader(const WaveInfo& fmt,
                                                                 std::uint32_t dataSize) {
    std::array<unsigned char, kCanonicalHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    PutLe32(&h[4], dataSize + kRiffSizeOverData);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    PutLe32(&h[16], kWaveMinFmtChunkSize);
    PutLe16(&h[20], fmt.formatTag);
    PutLe16(&h[22], fmt.channels);
    PutLe32(&h[24], fmt.sampleRate);
    PutLe32(&h[28], fmt.byteRate);
    PutLe16(&h[32], fmt.blockAlign);
    PutLe16(&h[34], fmt.bitsPerSample);
    std::memcpy(&h[36], "data", 4);
    PutLe32(&h[40], dataSize);
    return h;
}

WaveStatus Failure(WaveFault fault, const std::string& path, int sysError = 0) {
    return WaveStatus{fault, path, sysError};
}

// The samples one source contributes.
struct SampleSource {
    UniqueFd fd;
    std::uint32_t offset;
    std::uint32_t size;
};

WaveStatus OpenSource(const std::string& path, const WaveInfo& info, SampleSource& source) {
    source.fd = OpenRegularFileForReading(path);
    if (!source.fd.IsOpen())
        return Failure(WaveFault::CannotRead, path, errno);
    source.offset = info.dataOffset;
    source.size = info.dataSize;
    return {};
}

// Checks that `path` may receive the result: it is none of the files in
// `refused` (compared by identity, so no spelling of a source's path, hard
// link or symbolic link gets it replaced) and is a regular file or absent
// (a device, pipe or folder under that name is refused).
WaveStatus CheckDestination(const std::string& path, std::span<const FileIdentity> refused) {
    const std::optional<FileIdentity> id = IdentityOfPath(path);
    if (id && std::find(refused.begin(), refused.end(), *id) != refused.end())
        return Failure(WaveFault::DestinationIsSource, path);
    if (!IsRegularFileOrAbsent(path))
        return Failure(WaveFault::NotARegularFile, path);
    return {};
}

// Header, then the samples of each source in turn, into `dst`.
WaveStatus WriteSamples(const std::string& path, int dst, const WaveInfo& fmt,
                        std::span<SampleSource> sources, std::uint32_t dataSize) {
    const auto header = CanonicalHeader(fmt, dataSize);
    if (!WriteFully(dst, header.data(), header.size()))
        return Failure(WaveFault::CannotWrite, path, errno);
    std::vector<char> buffer(kWaveCopyBlockBytes); // the one copy buffer
    for (SampleSource& s : sources) {
        if (!CopyRange(s.fd.Get(), s.offset, s.size, dst, buffer.data(), buffer.size()))
            return Failure(WaveFault::CannotWrite, path, errno);
    }
    return {};
}

// Writes the canonical destination from `sources` into a new file beside it,
// which takes the destination's name only when every byte arrived: a failure
// at any point leaves an existing destination as it was and no new file.
WaveStatus WriteCanonical(const std::string& destination, const WaveInfo& fmt,
                          std::span<SampleSource> sources, std::span<const FileIdentity> refused) {
    std::uint64_t total = 0;
    for (const SampleSource& s : sources)
        total += s.size;
    if (total + kRiffSizeOverData > kMaxRiffSize)
        return Failure(WaveFault::LinkTooLarge, destination);
    if (WaveStatus st = CheckDestination(destination, refused); !st.Ok())
        return st;
    FileReplacement replacement(destination);
    if (!replacement.IsOpen())
        return Failure(WaveFault::CannotWrite, destination, errno);
    WaveStatus st =
        WriteSamples(destination, replacement.Descriptor(), fmt, sources, static_cast<std::uint32_t>(total));
    if (st.Ok() && !(replacement.Close() && replacement.Commit()))
        st = Failure(WaveFault::CannotWrite, destination, errno);
    return st; // an uncommitted sibling goes with `replacement`
}

// Validates one link source (it may become a cleaned copy) and opens the
// file its samples come from.  The identities of both the given file and the
// copy go to `refused`.
WaveStatus PrepareLinkSource(const std::string& given, WorkingFolder& folder, SampleSource& source,
                             WaveInfo& info, std::vector<FileIdentity>& refused) {
    std::string path = given;
    if (const WaveFault f = ValidateWaveFileEx(path, folder); f != WaveFault::None)
        return Failure(f, given);
    if (const WaveFault f = ParseWaveFileEx(path, info); f != WaveFault::None)
        return Failure(f, path);
    if (WaveStatus st = OpenSource(path, info, source); !st.Ok())
        return st;
    for (const auto& id : {IdentityOfPath(given), IdentityOfFd(source.fd.Get())}) {
        if (id)
            refused.push_back(*id);
    }
    return {};
}

} // namespace

WaveStatus WriteCanonicalWaveFileEx(const std::string& source, const std::string& destination,
                                    const WaveInfo& info) {
    std::array<SampleSource, 1> sources;
    if (WaveStatus st = OpenSource(source, info, sources[0]); !st.Ok())
        return st;
    std::vector<FileIdentity> refused;
    if (const auto id = IdentityOfFd(sources[0].fd.Get()))
        refused.push_back(*id);
    return WriteCanonical(destination, info, sources, refused);
}

bool WriteCanonicalWaveFile(const std::string& source, const std::string& destination, const WaveInfo& info) {
    return WriteCanonicalWaveFileEx(source, destination, info).Ok();
}

WaveStatus LinkWaveFilesEx(const std::string& first, const std::string& second,
                           const std::string& destination, WorkingFolder& folder) {
    std::array<SampleSource, 2> sources;
    std::array<WaveInfo, 2> infos{};
    std::vector<FileIdentity> refused;
    const std::array<const std::string*, 2> given{&first, &second};
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (WaveStatus st = PrepareLinkSource(*given[i], folder, sources[i], infos[i], refused); !st.Ok())
            return st;
    }
    return WriteCanonical(destination, infos[0], sources, refused);
}

bool LinkWaveFiles(const std::string& first, const std::string& second, const std::string& destination,
                   WorkingFolder& folder) {
    return LinkWaveFilesEx(first, second, destination, folder).Ok();
}

} // namespace qv70
