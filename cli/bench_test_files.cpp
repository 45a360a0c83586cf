/*
 * Makes every file listed by AllTestFileNames by looking its name up in a fixed table of sox
 * effect lists and passing that list to SynthesizeWithSox. The table is a function-local static
 * built on first use, so the pointers ToneNamed hands out stay valid for the whole run.
 * MakeTestFiles works through the names in order and stops at the first it cannot make.
 */
#include "bench_test_files.h"

#include "sox_synth.h"
#include "test_files.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace qv70::cli {

namespace {

struct TestTone {
    const char* name;
    std::vector<const char*> effects; // five seconds each
};

// "-L" marks the low-level copy of the top tone: 20 dB below the others.
const std::vector<TestTone>& TestTones() {
    static const std::vector<TestTone> kTones = {
        {"1KHZ.WAV", {"synth", "5", "sine", "1000", "gain", "-6"}},
        {"20HZ.WAV", {"synth", "5", "sine", "20", "gain", "-6"}},
        {"50HZ.WAV", {"synth", "5", "sine", "50", "gain", "-6"}},
        {"200HZ.WAV", {"synth", "5", "sine", "200", "gain", "-6"}},
        {"10KHZ.WAV", {"synth", "5", "sine", "10000", "gain", "-6"}},
        {"20KHZ.WAV", {"synth", "5", "sine", "20000", "gain", "-6"}},
        {"20KHZ-L.WAV", {"synth", "5", "sine", "20000", "gain", "-26"}},
        {"MUTE.WAV", {"trim", "0", "5"}},
    };
    return kTones;
}

const TestTone* ToneNamed(std::string_view name) {
    for (const TestTone& tone : TestTones())
        if (name == tone.name)
            return &tone;
    return nullptr;
}

} // namespace

bool MakeTestFiles(const std::string& folder, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A failure of create_directories is not checked here; it only surfaces later, when sox cannot
    // write into the folder.
    for (const char* name : AllTestFileNames()) {
        const std::string out = (std::filesystem::path(folder) / name).string();
        const TestTone* tone = ToneNamed(name);
        // A name missing from the table fails the same way as a sox failure. The partial output is
        // removed, but files made earlier in the loop are kept.
        if (!tone || !SynthesizeWithSox(tone->effects, out, false)) {
            std::filesystem::remove(out, ec);
            error = "cannot make " + out + " with sox";
            return false;
        }
    }
    return true;
}

} // namespace qv70::cli
