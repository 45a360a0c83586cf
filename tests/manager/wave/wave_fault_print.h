// Failures of the wave tests show a fault's words, not its bytes.
#pragma once

#include "wave_fault.h"

#include <ostream>

namespace qv70 {
inline void PrintTo(WaveFault fault, std::ostream* os) {
    *os << '"' << WaveFaultText(fault) << '"';
}
} // namespace qv70
