// The simulated setup: the file named by QV70_SIM_CONFIG, one unit a line.
//
//   # comment
//   unit model=QV-70A id=0 card=/path/unit0.card size=32 firmware=512
//   unit model=QV-70R id=1 card=unit1.card size=16 protect=1
//
// Keys: model (QV-70S, M-70S, QV-70R, MC-70QV, QV-70A, QV-70BU; default
// QV-70A), id (0-255, default 0), card (image path, relative paths from the
// file's folder; absent: no card), size (16, 32, 64, 128 MB; default 32),
// firmware (0-65535, default 100), protect (0 or 1, default 0); and the
// bench-test words of BenchControls: keys (0-0xFF), inputs (0-0xFFFF),
// fail-request (0-0xFF), corrupt-read, stall-read, short-read, zero-read
// and card-free (byte counts), dead-outputs (0 or 1), and the bus faults
// unplug-after, power-cut-after and nak-at (byte counts), nak (0-1000000
// transactions). Numbers are decimal or 0x hex. Values hold
// no spaces. Unknown keys, bad values and repeated keys are errors naming the
// file and the line.
#pragma once

#include "bench_controls.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv70::unitsim {

constexpr const char* kSimConfigVariable = "QV70_SIM_CONFIG";

struct UnitConfig {
    uint8_t modelCode = 4;
    uint8_t unitNumber = 0;
    std::optional<std::string> cardPath;
    uint32_t sizeMb = 32;
    uint16_t firmwareVersion = 100;
    bool writeProtect = false;
    BenchControls bench;
    // Where the line came from, for later errors about the card image.
    std::string sourceFile;
    int sourceLine = 0;
};

struct SimConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses the text of a configuration file; `fileName` names it in errors and
// anchors relative card paths.
std::vector<UnitConfig> ParseSimConfig(const std::string& text, const std::string& fileName);
// Reads and parses the file.
std::vector<UnitConfig> LoadSimConfig(const std::string& path);
// One line as `qv70 sim init` writes it.
std::string FormatSimConfigLine(const UnitConfig& unit);

} // namespace qv70::unitsim
