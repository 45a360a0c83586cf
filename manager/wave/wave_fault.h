// Why a wave file or a wave operation was refused, and the plain words for it.
#pragma once

namespace qv70 {

enum class WaveFault {
    None,
    // The file itself
    FileNotFound,
    NoPermission,
    NotARegularFile,
    CannotRead,
    EmptyFile,
    TooLarge,
    // The name rule
    NotWavExtension,
    NameEmpty,
    NameTooLong,
    NameHasDot,
    NameHasBadCharacter,
    // The chunks
    NotRiffWave,
    TruncatedChunkHeader,
    FmtChunkTooShort,
    TruncatedFmtChunk,
    NoFmtChunk,
    NoSampleData,
    DataPastEnd,
    // The format
    NotPcm,
    Stereo,
    NotMono,
    Not16Bits,
    Not44100Hz,
    WrongByteRate,
    WrongBlockAlign,
    // Writing and linking
    CannotWrite,
    CleanCopyFailed,
    DestinationIsSource,
    LinkTooLarge,
};

// The last fault above; keeps the text table complete.
inline constexpr WaveFault kLastWaveFault = WaveFault::LinkTooLarge;

// True for the faults that make a file fail the wave rule (everything up to
// the faults of writing and linking): reported as "invalid: REASON".
bool IsWaveRuleFault(WaveFault fault);

// The reason in plain words ("stereo: the unit plays mono only"); every
// fault has one.
const char* WaveFaultText(WaveFault fault);

} // namespace qv70
