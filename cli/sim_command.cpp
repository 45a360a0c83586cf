// qv70 sim init DIR [--units N] [--model M] [--size MB] [--sample-disc] [--system-root] [--test-files]:
// a simulated setup.
// qv70 sim fat-image CARD OUT: a card's FAT volume as 512-byte sectors.
#include "bench_test_files.h"
#include "command_outcome.h"
#include "common_options.h"

#include "fat_image.h"
#include "sample_disc.h"
#include "sim_config.h"
#include "sim_setup.h"
#include "sim_system_root.h"

#include <cstdio>
#include <filesystem>
#include <memory>

namespace qv70::cli {

namespace {

// Held in a shared_ptr captured by the fat-image callback, so the bound CARD and OUT strings
// outlive setup.
struct FatImageOptions {
    std::string card;
    std::string out;
};

// Quotes a path for a POSIX shell, so the printed line can be pasted or eval'd.
std::string ShellWord(const std::string& s) {
    // Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped
    // quote, reopen): it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void MakeSimSampleDisc(const std::string& root) {
    std::string error;
    if (!MakeSampleDisc(root, error))
        Fail("qv70: " + error);
    // The export line goes to standard output for the user to paste or eval.
    std::printf("export %s=%s\n", kSampleDiscVariable, ShellWord(root).c_str());
}

// The printed lines are pasted or eval'd in other folders: absolute paths.
std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    // On error the path is returned as given; otherwise lexically_normal drops "." and ".." parts,
    // so "a/../b" becomes the current folder plus "/b".
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

void MakeSimTestFiles(const std::string& folder) {
    std::string error;
    if (!MakeTestFiles(folder, error))
        Fail("qv70: " + error);
    std::printf("export %s=%s\n", kTestFilesVariable, ShellWord(folder).c_str());
}

// What `sim init` makes besides the units, each on its flag.
struct SimExtras {
    bool sampleDisc = false;
    bool systemRoot = false;
    bool testFiles = false;
};

// Takes the request by value so its folder can be made absolute first; the config and every extra
// folder are then built from that absolute path.
void RunSimInit(unitsim::SimSetupRequest request, const SimExtras& extras) {
    request.folder = AbsolutePath(request.folder);
    // Only SimConfigError is turned into a failure here; the extras' own failures already end the
    // run through Fail.
    try {
        const std::string config = unitsim::MakeSimSetup(request);
        std::printf("export %s=%s\n", unitsim::kSimConfigVariable, ShellWord(config).c_str());
        // Each extra runs after the config is written and prints its own export line after the
        // config's.
        if (extras.sampleDisc)
            MakeSimSampleDisc(request.folder + "/disc");
        if (extras.systemRoot)
            MakeSimSystemRoot(request.folder, request.units);
        if (extras.testFiles)
            MakeSimTestFiles(request.folder + "/testfiles");
    } catch (const unitsim::SimConfigError& e) {
        Fail(std::string("qv70: ") + e.what());
    }
}

void RunFatImage(const FatImageOptions& opts) {
    std::string error;
    if (!unitsim::ExtractFatVolume(opts.card, opts.out, &error))
        Fail("qv70: " + error);
}

} // namespace

void SetupSimCommand(CLI::App& app) {
    CLI::App* sim = app.add_subcommand("sim", "Simulated units: make a setup, inspect card images");
    sim->require_subcommand(1);

    auto request = std::make_shared<unitsim::SimSetupRequest>();
    CLI::App* init = sim->add_subcommand("init", "Write a configuration and formatted cards into DIR");
    init->add_option("DIR", request->folder, "Folder for sim.conf and the card images")->required();
    // capture_default_str shows the request's starting values in --help; the unit count must lie
    // between 1 and kMaxSimUnits.
    init->add_option("--units", request->units, "Number of units (unit numbers 0, 1, ...)")
        ->capture_default_str()
        ->check(CLI::Range(1u, unitsim::kMaxSimUnits));
    init->add_option("--model", request->model, "Model: QV-70S, M-70S, QV-70R, MC-70QV, QV-70A, QV-70BU")
        ->capture_default_str();
    init->add_option("--size", request->sizeMb, "Card size in MB: 16, 32, 64 or 128")
        ->capture_default_str()
        ->check(CLI::IsMember({16u, 32u, 64u, 128u}));
    auto extras = std::make_shared<SimExtras>();
    init->add_flag("--sample-disc", extras->sampleDisc, "Also make the sample-data disc folder DIR/disc");
    init->add_flag("--system-root", extras->systemRoot,
                   "Also make a system root DIR/root with the unit driver installed for each unit");
    init->add_flag("--test-files", extras->testFiles,
                   "Also make the bench tests' test files in DIR/testfiles");
    // Reading no shared flag, init treats any shared flag given as a usage error.
    BindCommand(*init, 0, [request, extras] { RunSimInit(*request, *extras); });

    auto image = std::make_shared<FatImageOptions>();
    CLI::App* fat = sim->add_subcommand("fat-image", "Write a card image's FAT volume as 512-byte sectors");
    // The card must already exist; OUT is not checked and is written by ExtractFatVolume.
    fat->add_option("CARD", image->card, "Card image (528-byte pages)")->required()->check(CLI::ExistingFile);
    fat->add_option("OUT", image->out, "Volume image to write")->required();
    BindCommand(*fat, 0, [image] { RunFatImage(*image); });
}

} // namespace qv70::cli
