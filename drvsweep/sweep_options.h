// DrvSweep's options: what to remove and what to delete, and how the option
// text is read from a parameter file's bytes or from the process command line.
// Pure functions: the platform calls live in option_source.h.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace drvsweep {

struct SweepOptions {
    bool bDeleteService = false;
    bool bDeleteInf = false;
    bool bDeleteSys = false;
    std::string strCompatId;    // text a device's MatchingDeviceId must contain
    std::set<int> setInstances; // list positions to consider; empty = all
    bool operator==(const SweepOptions&) const = default;
};

// The parameter file is read up to this many bytes.
constexpr std::size_t kParameterFileLimit = 8190;

// Tokens separated by spaces, a token that begins with a double quote running
// to the next one (to the end of the text when there is none).  Tokens that
// start with "-" or "/" are options "key[:value]", keys case-sensitive;
// anything else is ignored.  Later options win; "instance" accumulates.
SweepOptions ParseOptionText(std::string_view text);

// The option text of a parameter file's bytes: cut at the limit, control
// bytes and bytes of 0x80 and above turned into spaces.
std::string OptionTextOfParameterBytes(std::string_view bytes);

// The option text of a command line: the program's token is skipped, and the
// host's library-and-entry token too when the program's file name begins
// with "rundll32" (an all-capital name compared in lower case); the rest
// after leading spaces.
std::string OptionTextOfCommandLine(std::string_view commandLine);

} // namespace drvsweep
