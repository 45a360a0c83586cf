/*
 * Turns each WaveFault into its plain-words reason through a fixed table searched in order, and
 * sorts faults into rule faults and the rest by their place in the enum.
 */
#include "wave_fault.h"

#include <array>

namespace qv70 {

namespace {

// Pairs a fault with its reason; lookup matches on the fault field, so entry order does not affect
// which text is found.
struct FaultText {
    WaveFault fault;
    const char* text;
};

// One entry per enumerator, 30 from None to LinkTooLarge; a fault left out here would read as
// "unknown fault".
constexpr std::array<FaultText, 30> kFaultTexts{{
    {WaveFault::None, "ok"},
    {WaveFault::FileNotFound, "file not found"},
    {WaveFault::NoPermission, "no permission to read the file"},
    {WaveFault::NotARegularFile, "not a regular file"},
    {WaveFault::CannotRead, "the file cannot be read"},
    {WaveFault::EmptyFile, "empty file"},
    {WaveFault::TooLarge, "file of 4 GiB or more"},
    {WaveFault::NotWavExtension, "name does not end in .WAV"},
    {WaveFault::NameEmpty, "no file name before .WAV"},
    {WaveFault::NameTooLong, "file name longer than 8 characters"},
    {WaveFault::NameHasDot, "file name holds a second \".\""},
    {WaveFault::NameHasBadCharacter, "file name holds a character a short file name cannot hold"},
    {WaveFault::NotRiffWave, "not a RIFF WAVE file"},
    {WaveFault::TruncatedChunkHeader, "truncated chunk header at the end of the file"},
    {WaveFault::FmtChunkTooShort, "\"fmt \" chunk shorter than 16 bytes"},
    {WaveFault::TruncatedFmtChunk, "truncated \"fmt \" chunk"},
    {WaveFault::NoFmtChunk, "no \"fmt \" chunk"},
    {WaveFault::NoSampleData, "no sample data"},
    {WaveFault::DataPastEnd, "\"data\" chunk longer than the file"},
    {WaveFault::NotPcm, "not PCM: the unit plays uncompressed PCM only"},
    {WaveFault::Stereo, "stereo: the unit plays mono only"},
    {WaveFault::NotMono, "not mono: the unit plays mono only"},
    {WaveFault::Not16Bits, "not 16 bits per sample"},
    {WaveFault::Not44100Hz, "sample rate not 44,100 Hz"},
    {WaveFault::WrongByteRate, "byte rate not 88,200 bytes per second"},
    {WaveFault::WrongBlockAlign, "block align not 2 bytes"},
    {WaveFault::CannotWrite, "cannot be written"},
    {WaveFault::CleanCopyFailed, "the clean copy could not be written"},
    {WaveFault::DestinationIsSource, "the destination is one of the sources"},
    {WaveFault::LinkTooLarge, "the joined file would be 4 GiB or more"},
}};

} // namespace

// Rests on enum order: every enumerator before CannotWrite except None counts as a rule fault, so
// a new file, name, chunk or format fault must be declared before CannotWrite, and a writing fault
// after it.
bool IsWaveRuleFault(WaveFault fault) {
    return fault != WaveFault::None && fault < WaveFault::CannotWrite;
}

const char* WaveFaultText(WaveFault fault) {
    for (const FaultText& f : kFaultTexts) {
        if (f.fault == fault)
            return f.text;
    }
    // Reached only by a value the table lacks, such as an integer cast to WaveFault.
    return "unknown fault";
}

} // namespace qv70
