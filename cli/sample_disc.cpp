/*
 * Builds the sample-data disc by walking a fixed table of files in order. Each entry is either
 * generated by sox straight from its effect arguments, or spoken by espeak-ng into a temporary
 * file that sox then converts to the unit's wave format. MakeSampleDisc makes each file's folder,
 * then the file, and stops at the first failure, deleting that file's partial output and naming
 * the tools in the error; files made before it stay.
 */
#include "sample_disc.h"

#include "sox_synth.h"

#include <filesystem>
#include <vector>

namespace qv70::cli {

namespace {

namespace fs = std::filesystem;

// Decides how `recipe` is read: sox effect arguments, or a single spoken text.
enum class Source { Synth, Speech };

struct SampleFile {
    const char* folder;
    const char* name;
    Source source;
    // sox synth effects for Synth, the spoken text for Speech.
    std::vector<const char*> recipe;
};

constexpr const char kSign[] = "English/Sample data/Sign";
constexpr const char kBgm[] = "English/Sample data/BGM";

// Built once, on the first call, and reused after that.
const std::vector<SampleFile>& SampleFiles() {
    static const std::vector<SampleFile> kFiles = {
        {kSign, "SIGN0010.WAV", Source::Speech, {"Welcome. Thank you for shopping with us today."}},
        {kSign, "SIGN0018.WAV", Source::Speech, {"The store will close in ten minutes."}},
        {kSign,
         "SIGN0020.WAV",
         Source::Synth,
         {"synth", "0.8", "sine", "660", "fade", "0", "0.8", "0.7", ":", "synth", "1.2", "sine", "523",
          "fade", "0", "1.2", "1.1"}},
        {kSign, "SIGN0025.WAV", Source::Synth, {"synth", "0.6",  "sine",  "784", "fade",  "0",   "0.6",
                                                "0.5",   ":",    "synth", "0.6", "sine",  "988", "fade",
                                                "0",     "0.6",  "0.5",   ":",   "synth", "1.2", "sine",
                                                "1175",  "fade", "0",     "1.2", "1.1"}},
        {kBgm,
         "BGM_0001.WAV",
         Source::Synth,
         {"synth", "8", "sine", "220", "sine", "277", "sine", "330", "remix", "-", "tremolo", "2", "gain",
          "-8", "fade", "0.5", "8", "1"}},
        {kBgm,
         "BGM_0002.WAV",
         Source::Synth,
         {"synth", "8", "sine", "196", "sine", "247", "sine", "294", "remix", "-", "tremolo", "3", "gain",
          "-8", "fade", "0.5", "8", "1"}},
        {kBgm, "Z05CMA1.WAV", Source::Speech, {"Today only: fresh bread at half price in aisle three."}},
        {kBgm, "Z05CMB1.WAV", Source::Speech, {"Please visit our service counter for gift wrapping."}},
        {kBgm,
         "Z05BGMA1.WAV",
         Source::Synth,
         {"synth", "10", "sine", "262", "sine", "330", "sine", "392", "remix", "-", "tremolo", "1.5", "gain",
          "-9", "fade", "1", "10", "1.5"}},
        {kBgm,
         "Z05BGMB1.WAV",
         Source::Synth,
         {"synth", "10", "sine", "175", "sine", "220", "sine", "262", "remix", "-", "tremolo", "2.5", "gain",
          "-9", "fade", "1", "10", "1.5"}},
    };
    return kFiles;
}

bool MakeSynth(const SampleFile& file, const std::string& out) {
    return SynthesizeWithSox(file.recipe, out);
}

// espeak-ng writes to out plus ".speech.wav", and sox rewrites that into `out` in the unit format.
// The temporary file is removed whether or not either step worked, ignoring removal errors.
bool MakeSpeech(const SampleFile& file, const std::string& out) {
    const std::string spoken = out + ".speech.wav";
    bool ok = RunProgram({"espeak-ng", "-v", "en", "-w", spoken, file.recipe.front()});
    if (ok) {
        std::vector<std::string> args = {"sox", "-q", spoken};
        args.insert(args.end(), UnitWaveFormat().begin(), UnitWaveFormat().end());
        args.push_back(out);
        ok = RunProgram(args);
    }
    std::error_code ignored;
    fs::remove(spoken, ignored);
    return ok;
}

} // namespace

bool MakeSampleDisc(const std::string& root, std::string& error) {
    for (const SampleFile& file : SampleFiles()) {
        const fs::path folder = fs::path(root) / file.folder;
        std::error_code ec;
        // A failed folder creation is not reported here; it shows up as the file in it not being
        // made.
        fs::create_directories(folder, ec);
        const std::string out = (folder / file.name).string();
        const bool ok = file.source == Source::Synth ? MakeSynth(file, out) : MakeSpeech(file, out);
        if (!ok) {
            // Removes the failed file's partial output; files made earlier are kept.
            fs::remove(out, ec);
            error = "cannot make " + out +
                    (file.source == Source::Synth ? " with sox" : " with espeak-ng and sox");
            return false;
        }
    }
    return true;
}

} // namespace qv70::cli
