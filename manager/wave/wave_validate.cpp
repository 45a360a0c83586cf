/*
 * Applies the wave rule in three stages and stops at the first fault: the name rule on the path's
 * last component, then the chunk parse, then the format table. CheckWaveFile only reports.
 * ValidateWaveFileEx also replaces a valid file that carries extra matter with a canonical copy in
 * the working folder, and points the caller's path at that copy. The bool wrappers drop the
 * reason.
 */
#include "wave_validate.h"

#include "wave_parse.h"
#include "wave_write.h"
#include "working_folder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qv70 {

namespace {

constexpr std::string_view kWaveExtension = ".WAV";
// Counts bytes, not characters, so each byte of a multi-byte letter counts toward the limit.
constexpr std::size_t kMaxBaseNameBytes = 8;
// Characters a short (8.3) file name cannot hold; a comma would also split
// the information file's fields.
constexpr std::string_view kForbiddenNameChars = "\"*+,/:;<=>?[\\]|";

// Only ASCII letters are folded, so ".wav" and ".Wav" both match ".WAV" without any locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
               return up(x) == up(y);
           });
}

// Bytes of 0x80 and above pass, so a non-ASCII base is judged only by its length.
bool IsForbiddenNameByte(unsigned char c) {
    return c < 0x20 || c == 0x7F || kForbiddenNameChars.find(char(c)) != std::string_view::npos;
}

// One format test: passes returns true for an acceptable field, and fault is what is reported when
// it returns false.
struct FormatCheck {
    bool (*passes)(const WaveInfo&);
    WaveFault fault;
};

// In the order a user most wants to hear about: what the file is before the
// derived fields that follow from it.
constexpr std::array<FormatCheck, 7> kFormatChecks{{
    {[](const WaveInfo& i) { return i.formatTag == kWavePcm; }, WaveFault::NotPcm},
    {[](const WaveInfo& i) { return i.channels != 2; }, WaveFault::Stereo},
    {[](const WaveInfo& i) { return i.channels == kWaveChannels; }, WaveFault::NotMono},
    {[](const WaveInfo& i) { return i.bitsPerSample == kWaveBitsPerSample; }, WaveFault::Not16Bits},
    {[](const WaveInfo& i) { return i.sampleRate == kWaveSampleRate; }, WaveFault::Not44100Hz},
    {[](const WaveInfo& i) { return i.byteRate == kWaveByteRate; }, WaveFault::WrongByteRate},
    {[](const WaveInfo& i) { return i.blockAlign == kWaveBlockAlign; }, WaveFault::WrongBlockAlign},
}};

} // namespace

std::string_view FileNameOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

WaveFault CheckWaveFileName(std::string_view path) {
    const std::string_view name = FileNameOf(path);
    // The last dot splits the name. "A.B.WAV" gets extension ".WAV" and base "A.B", which
    // NameHasDot then refuses. A name with no dot fails as NotWavExtension.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || !EqualsIgnoringCase(name.substr(dot), kWaveExtension))
        return WaveFault::NotWavExtension;
    const std::string_view base = name.substr(0, dot);
    if (base.empty())
        return WaveFault::NameEmpty;
    if (base.size() > kMaxBaseNameBytes)
        return WaveFault::NameTooLong;
    if (base.find('.') != std::string_view::npos)
        return WaveFault::NameHasDot;
    if (std::any_of(base.begin(), base.end(), [](char c) { return IsForbiddenNameByte(c); }))
        return WaveFault::NameHasBadCharacter;
    return WaveFault::None;
}

WaveFault CheckWaveFormat(const WaveInfo& info) {
    // Repeats the parse's length check, so the format rule holds on its own for any WaveInfo
    // passed in.
    if (info.fmtChunkSize < kWaveMinFmtChunkSize)
        return WaveFault::FmtChunkTooShort;
    for (const FormatCheck& c : kFormatChecks) {
        if (!c.passes(info))
            return c.fault;
    }
    return WaveFault::None;
}

WaveCheck CheckWaveFile(const std::string& path) {
    WaveCheck check;
    check.fault = CheckWaveFileName(path);
    if (check.fault != WaveFault::None)
        return check;
    check.fault = ParseWaveFileEx(path, check.info);
    if (check.fault != WaveFault::None)
        return check;
    // The parse succeeds without a "fmt " chunk because it only needs sample data; the zeroed id
    // shows that none was read.
    if (!check.info.HasFmtChunk()) {
        check.fault = WaveFault::NoFmtChunk;
        return check;
    }
    check.fault = CheckWaveFormat(check.info);
    if (check.fault != WaveFault::None)
        return check;
    // A "fmt " chunk above 16 bytes, such as an 18-byte one, is enough to need a copy, because the
    // canonical header always holds exactly 16.
    check.needsCleanCopy = check.info.hasExtraChunks || check.info.riffSizeTooLarge ||
                           check.info.fmtChunkSize > kWaveMinFmtChunkSize;
    return check;
}

WaveFault ValidateWaveFileEx(std::string& path, WorkingFolder& folder) {
    const WaveCheck check = CheckWaveFile(path);
    if (check.fault != WaveFault::None || !check.needsCleanCopy)
        return check.fault;
    // A sub-folder of its own per copy: same-named sources from different
    // folders (or a copy being cleaned again) never overwrite each other.
    const std::optional<std::string> copy = folder.MakeCopyPath(FileNameOf(path));
    // On this failure path is left unchanged, so the caller keeps the original name.
    if (!copy || !WriteCanonicalWaveFile(path, *copy, check.info))
        return WaveFault::CleanCopyFailed;
    path = *copy;
    return WaveFault::None;
}

bool ValidateWaveFile(std::string& path, WorkingFolder& folder) {
    return ValidateWaveFileEx(path, folder) == WaveFault::None;
}

} // namespace qv70
