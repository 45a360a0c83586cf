// Writing canonical wave files: the clean copy of one file and the join of two.
#pragma once

#include "wave_fault.h"
#include "wave_info.h"

#include <string>

namespace qv70 {

class WorkingFolder;

// Outcome of a write: the fault, the path it concerns and, for failed system
// calls, the errno value.
struct WaveStatus {
    WaveFault fault = WaveFault::None;
    std::string path;
    int sysError = 0;

    bool Ok() const { return fault == WaveFault::None; }
};

// Writes `destination` as a canonical file (44-byte header, then the samples
// of `source` described by `info`), replacing and cutting what was there.
// A destination that is the source itself (under any spelling) is refused
// before anything is written.  On a failure after the destination was opened
// it is deleted: no half-written file stays behind.
bool WriteCanonicalWaveFile(const std::string& source, const std::string& destination, const WaveInfo& info);
WaveStatus WriteCanonicalWaveFileEx(const std::string& source, const std::string& destination,
                                    const WaveInfo& info);

// Joins the samples of two valid files into the canonical `destination`
// (format of the first).  Both sources are validated (cleaned copies going to
// `folder`) before the destination is touched; a destination that is a
// source or its cleaned copy, or a result of 4 GiB or more, is refused.
bool LinkWaveFiles(const std::string& first, const std::string& second, const std::string& destination,
                   WorkingFolder& folder);
WaveStatus LinkWaveFilesEx(const std::string& first, const std::string& second,
                           const std::string& destination, WorkingFolder& folder);

} // namespace qv70
