/*
 * Runs the qv70 command line over simulated units for a soak run and checks what each unit's card
 * holds. The constructor builds a fresh simulation and keeps its unit lines. StageFault appends
 * words to one unit's line and rewrites the setup file, so every later Run sees them until they
 * are cleared. Check lists a unit, reads each named slot back, matches it against the model's
 * allowed states and settles the model, then CardIsClean extracts the card's FAT image and judges
 * it with fsck.fat and mdir.
 */
#include "soak_chain.h"

#include "run_process.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace qv70::soak {

namespace fs = std::filesystem;
using test::RunProcess;
using test::ShellQuote;

namespace {

// No step may hang: a command still running after this is killed and counted.
constexpr double kStepBoundSeconds = 120;

std::string UnitArg(int unit) {
    return " --unit " + std::to_string(unit);
}

// Blank lines are dropped, so a trailing newline adds no entry.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::string Describe(const SlotState& state) {
    // A file reads as, e.g., "A.WAV (512 bytes)"; no file reads as "empty".
    return state ? state->name + " (" + std::to_string(state->bytes.size()) + " bytes)" : "empty";
}

} // namespace

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file yields an empty string rather than an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

SoakChain::SoakChain(std::string cli, std::string driver, std::string dir, int units)
    : m_cli(std::move(cli)), m_driver(std::move(driver)), m_dir(std::move(dir)) {
    // Everything under the directory is wiped first, so each chain starts from a fresh simulation.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    const auto init = RunProcess(ShellQuote(m_cli) + " sim init " + ShellQuote(m_dir + "/sim") + " --units " +
                                 std::to_string(units) + " --size 16");
    if (init.exitCode != 0)
        throw std::runtime_error("qv70 sim init failed: " + init.output);
    // Only "unit " lines are kept, and WriteConfig rewrites sim.conf from these alone, so any
    // other line is dropped at the first StageFault; a unit's index is its position in this list.
    for (const std::string& line : SplitLines(ReadBytes(m_dir + "/sim/sim.conf")))
        if (line.starts_with("unit "))
            m_lines.push_back(line);
    m_faults.assign(m_lines.size(), "");
}

void SoakChain::WriteConfig() const {
    std::string text;
    for (size_t i = 0; i < m_lines.size(); ++i)
        text += m_lines[i] + (m_faults[i].empty() ? "" : " " + m_faults[i]) + "\n";
    WriteBytes(m_dir + "/sim/sim.conf", text);
}

void SoakChain::StageFault(int unit, const std::string& words) {
    // at() throws for a unit outside the lines read at construction, before anything is rewritten.
    m_faults.at(size_t(unit)) = words;
    WriteConfig();
}

StepResult SoakChain::Run(const std::string& args, double killAfterSeconds) const {
    const bool killing = killAfterSeconds > 0;
    // Without a kill time the step bound applies; either way timeout sends SIGKILL.
    const std::string bound = std::to_string(killing ? killAfterSeconds : kStepBoundSeconds);
    const auto start = std::chrono::steady_clock::now();
    const auto run = RunProcess(
        "timeout -s KILL " + bound + " env QV70_SIM_CONFIG=" + ShellQuote(m_dir + "/sim/sim.conf") +
        " QV70_UNIT_DRIVER=" + ShellQuote(m_driver) + " " + ShellQuote(m_cli) + " " + args + " </dev/null");
    StepResult result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.exitCode = run.exitCode;
    result.output = run.output;
    // SIGKILL shows as exit 137 (128 + 9); it counts as a hang only when no kill was asked for,
    // since a requested kill ends the same way.
    result.timedOut = !killing && run.exitCode == 137;
    return result;
}

bool SoakChain::CardIsClean(int unit, const std::vector<std::string>& names, CheckTally& tally) const {
    // One shared image path, overwritten by every check.
    const std::string image = m_dir + "/volume.img";
    const auto extract =
        Run("sim fat-image " + ShellQuote(m_dir + "/sim/unit" + std::to_string(unit) + ".card") + " " +
            ShellQuote(image));
    if (extract.exitCode != 0) {
        tally.notes.push_back("unit " + std::to_string(unit) + ": no volume: " + extract.output);
        return false;
    }
    // -n makes fsck.fat report problems without repairing them.
    const auto fsck = RunProcess("fsck.fat -n " + ShellQuote(image));
    const auto mdir = RunProcess("MTOOLS_SKIP_CHECK=1 mdir -b -i " + ShellQuote(image) + " ::");
    std::set<std::string> listed;
    // Only each entry's last path component is compared.
    for (const std::string& line : SplitLines(mdir.output))
        listed.insert(fs::path(line).filename().string());
    // The information file comes and goes with the sound files it lists.
    listed.erase("QV70.CSV");
    const std::set<std::string> expected(names.begin(), names.end());
    // The card passes only when both tools exit 0 and mdir's names equal ls's names as a set, so a
    // stray or a missing file fails it.
    if (fsck.exitCode == 0 && mdir.exitCode == 0 && listed == expected)
        return true;
    tally.notes.push_back("unit " + std::to_string(unit) + ": card fails the outside check: " + fsck.output +
                          mdir.output);
    return false;
}

void SoakChain::Check(int unit, UnitModel& model, CheckTally& tally) const {
    const auto ls = Run("ls --json" + UnitArg(unit));
    if (ls.exitCode != 0) {
        ++tally.mismatches;
        tally.notes.push_back("unit " + std::to_string(unit) + ": ls fails: " + ls.output);
        return;
    }
    // With exceptions off, bad output parses to a discarded value instead of throwing.
    const auto listing = nlohmann::json::parse(ls.output, nullptr, false);
    const auto slots = listing["slots"];
    // Free bytes fall back to 0 when the listing is not an object or lacks the field.
    model.NoteFreeBytes(listing.is_object() ? listing.value("free_bytes", uint64_t(0)) : 0);
    std::vector<std::string> names;
    for (int slot = 0; slot < kWaveSlots; ++slot) {
        SlotState found;
        const auto& file = slots[size_t(slot)]["file"];
        if (file.is_string()) {
            // back.wav is removed first so a failed get cannot leave earlier bytes; a failed get
            // records the bytes "<unreadable>".
            const std::string back = m_dir + "/back.wav";
            fs::remove(back);
            const auto get =
                Run("get --slot " + std::to_string(slot) + UnitArg(unit) + " " + ShellQuote(back));
            found = SlotFile{file.get<std::string>(), get.exitCode == 0 ? ReadBytes(back) : "<unreadable>"};
            names.push_back(found->name);
        }
        bool allowed = false;
        // The found state passes if it equals any allowed state; the note shows only the first,
        // the settled one.
        for (const SlotState& state : model.Allowed(slot))
            allowed = allowed || state == found;
        if (!allowed) {
            ++tally.mismatches;
            tally.notes.push_back("unit " + std::to_string(unit) + " slot " + std::to_string(slot) +
                                  ": found " + Describe(found) + ", expected " +
                                  Describe(model.Allowed(slot).front()));
        }
        // Settling even on a mismatch lets the model follow the card, so one fault is reported
        // once.
        model.Settle(slot, found);
    }
    // Commit then clears the unsettled flags, keeping the found states.
    model.Commit(model.Settled());
    if (!CardIsClean(unit, names, tally))
        ++tally.corruptCards;
}

} // namespace qv70::soak
