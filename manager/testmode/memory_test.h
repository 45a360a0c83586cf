// The memory test of the bench (TEST4): format the card, write the model's
// four test files into slots 0 to 3, read them back into the "readfile"
// subfolder and compare them with what was written. Runs on the bound
// UnitContext (device index, UiPort, working folder, the panel's model) and
// reports through hooks, so the TEST4 window and `qv70 test memory` share it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace qv70 {

// A phase's result field: nothing (not run, cancelled, or the unit could not
// be opened), "OK" or "NG".
enum class PhaseResult { None, Ok, Ng };
const char* PhaseResultText(PhaseResult result);

enum class MemoryPhase { Format, Write, Read, Compare };
inline constexpr int kMemoryPhaseCount = 4;

struct MemoryTestHooks {
    // A phase's bar, 0 to 100.
    std::function<void(MemoryPhase, int percent)> setBar = [](MemoryPhase, int) {};
    // A phase's result, as soon as it is known.
    std::function<void(MemoryPhase, PhaseResult)> setResult = [](MemoryPhase, PhaseResult) {};
    // Lets waiting events through; true once the run is to stop (CANCEL, or
    // the program ending).
    std::function<bool()> cancelled = [] { return false; };
};

struct MemoryTestOutcome {
    PhaseResult phases[kMemoryPhaseCount] = {};
    PhaseResult Of(MemoryPhase phase) const { return phases[int(phase)]; }
    // Every phase "OK".
    bool Passed() const;
};

// `filesFolder` holds the test files and gets the "readfile" subfolder.
MemoryTestOutcome RunMemoryTest(const std::filesystem::path& filesFolder, const MemoryTestHooks& hooks);

// The message of a slot write that failed (the memory test's only box
// besides "Invalid file.").
inline constexpr char kTestWriteErrorText[] =
    "Error occurred during writing. Switch the unit off, then press OK.";

} // namespace qv70
