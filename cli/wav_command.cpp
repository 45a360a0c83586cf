// qv70 wav check FILE... [--json] | wav clean IN OUT | wav link FIRST SECOND OUT:
// the wave rule of the manager, from the command line.
#include "command_outcome.h"
#include "common_options.h"
#include "wave_validate.h"
#include "wave_write.h"
#include "working_folder.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

namespace qv70::cli {

namespace {

struct WavCleanOptions {
    std::string in, out;
};

struct WavLinkOptions {
    std::string first, second, out;
};

// "FILE: ok", "FILE: ok, needs a clean copy" or "FILE: invalid: REASON".
std::string CheckLine(const std::string& file, const WaveCheck& check) {
    if (check.fault != WaveFault::None)
        return file + ": invalid: " + WaveFaultText(check.fault);
    return file + (check.needsCleanCopy ? ": ok, needs a clean copy" : ": ok");
}

nlohmann::json CheckAsJson(const std::string& file, const WaveCheck& check) {
    const bool valid = check.fault == WaveFault::None;
    // For an invalid file, needsCleanCopy is false and dataBytes is 0, so those fields mean
    // something only when valid is true.
    return {{"file", file},
            {"valid", valid},
            {"needsCleanCopy", valid && check.needsCleanCopy},
            {"reason", valid ? nlohmann::json(nullptr) : nlohmann::json(WaveFaultText(check.fault))},
            {"dataBytes", valid ? check.info.dataSize : 0u}};
}

// Ends a failed clean or link with what went wrong with which file.
[[noreturn]] void FailWith(const WaveStatus& st) {
    std::string message = st.path + ": ";
    // Only wave-rule faults get the word "invalid:". A non-zero system error adds its text in
    // parentheses.
    if (IsWaveRuleFault(st.fault))
        message += "invalid: ";
    message += WaveFaultText(st.fault);
    if (st.sysError != 0)
        message += std::string(" (") + std::strerror(st.sysError) + ")";
    Fail("qv70: " + message);
}

void RunWavCheck(const std::vector<std::string>& files) {
    const bool json = SharedFlags().json;
    bool allValid = true;
    nlohmann::json results = nlohmann::json::array();
    for (const std::string& file : files) {
        const WaveCheck check = CheckWaveFile(file);
        // Every file is checked and reported, even after one has failed. The exit status covers
        // them all.
        allValid = allValid && check.fault == WaveFault::None;
        if (json)
            results.push_back(CheckAsJson(file, check));
        else
            std::printf("%s\n", CheckLine(file, check).c_str());
    }
    // File names are bytes; any that are not UTF-8 are shown with U+FFFD.
    if (json)
        std::cout << results.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    if (!allValid)
        Fail(); // each file's line says why
}

void RunWavClean(const WavCleanOptions& opts) {
    // The copy is written from the information the check produced, so an invalid input never
    // reaches the writer.
    const WaveCheck check = CheckWaveFile(opts.in);
    if (check.fault != WaveFault::None)
        FailWith({check.fault, opts.in});
    if (const WaveStatus st = WriteCanonicalWaveFileEx(opts.in, opts.out, check.info); !st.Ok())
        FailWith(st);
}

void RunWavLink(const WavLinkOptions& opts) {
    WorkingFolder folder; // cleaned copies live until the command ends
    // Either input may be the one that failed, and the status names which, through its path.
    if (const WaveStatus st = LinkWaveFilesEx(opts.first, opts.second, opts.out, folder); !st.Ok())
        FailWith(st);
}

void SetupCheck(CLI::App& wav) {
    CLI::App* cmd = wav.add_subcommand("check", "Apply the wave rule to each file");
    // Shared so the list outlives this function for the callback that runs after parsing.
    auto files = std::make_shared<std::vector<std::string>>();
    // At least one FILE is required, and every remaining argument is collected.
    cmd->add_option("FILE", *files, "Wave files")->required();
    BindCommand(*cmd, kFlagJson, [files] { RunWavCheck(*files); });
}

void SetupClean(CLI::App& wav) {
    CLI::App* cmd = wav.add_subcommand("clean", "Write the canonical copy (44-byte header) of a valid file");
    auto opts = std::make_shared<WavCleanOptions>();
    cmd->add_option("IN", opts->in, "A valid wave file")->required();
    cmd->add_option("OUT", opts->out, "The copy to write")->required();
    // No shared flags are bound, so clean and link accept no --json.
    BindCommand(*cmd, 0, [opts] { RunWavClean(*opts); });
}

void SetupLink(CLI::App& wav) {
    CLI::App* cmd = wav.add_subcommand("link", "Join two valid files into one");
    auto opts = std::make_shared<WavLinkOptions>();
    cmd->add_option("FIRST", opts->first, "Plays first")->required();
    cmd->add_option("SECOND", opts->second, "Plays second")->required();
    cmd->add_option("OUT", opts->out, "The joined file to write")->required();
    BindCommand(*cmd, 0, [opts] { RunWavLink(*opts); });
}

} // namespace

void SetupWavCommand(CLI::App& app) {
    CLI::App* wav = app.add_subcommand("wav", "Wave files: the rule the unit's files must pass");
    // A bare "qv70 wav" is refused, because exactly one of check, clean or link must follow.
    wav->require_subcommand(1);
    SetupCheck(*wav);
    SetupClean(*wav);
    SetupLink(*wav);
}

} // namespace qv70::cli
