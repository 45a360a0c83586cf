// bench_soak: a seeded random run of unit commands over two simulated units
// with faults staged at random steps, each step checked against a model of
// what every slot holds, the card checked by fsck.fat and mdir, and every
// file read back; a get must deliver the slot's bytes or fail leaving
// nothing, and a step that nothing staged could fail must succeed. Prints
// its figures; exits 1 on any mismatch, corrupt card or leak.
//
//   bench_soak --cli qv70 --driver QV70_USB.sys --dir DIR [--seed N] [--steps K] [--seconds S]
//              [--verbose 1]
//
// With --seconds it stops after the step that ends past S seconds (or after K steps, when given).
#include "run_process.h"
#include "soak_chain.h"
#include "wave_bytes.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>

namespace qv70::soak {
namespace {

namespace fs = std::filesystem;
using test::ShellQuote;

struct Options {
    std::string cli, driver, dir;
    unsigned seed = 1;
    int steps = 100;
    double seconds = 0;   // 0: no time limit
    bool verbose = false; // each step's label and exit code as it ends
};

struct Figures {
    int steps = 0, faults = 0, leaks = 0;
    int cardFull = 0; // puts the unit refused for want of room
    std::map<std::string, int> faultsByKind;
    CheckTally checks;
    double slowest = 0;
    std::string slowestStep;
};

// A fault staged for one step: setup words, where each "#N" becomes a number
// drawn below N (a byte of a transfer, a count). "kill" kills the process
// mid-write instead. A transparent fault may slow a step but never change its
// outcome: a step that must succeed still must.
struct Fault {
    const char* kind;
    const char* words;
    bool transparent = false;
};
constexpr Fault kFaults[] = {
    {"protect", "protect=1"},
    {"stall-read", "stall-read=#70000"},
    {"fail-request 0xF0", "fail-request=0xF0"},
    {"fail-request 0xF4", "fail-request=0xF4"},
    {"fail-request 0xFF", "fail-request=0xFF"},
    {"kill", "kill"},
    {"unplug", "unplug-after=#4000000"},
    {"power-cut", "power-cut-after=#4000000"},
    {"short-read", "short-read=#70000"},
    {"zero-read", "zero-read=#70000"},
    {"nak", "nak=#20000 nak-at=#200000", true},
    {"card-free", "card-free=#4000000"},
};
constexpr int kUnits = 2;
constexpr double kFaultChance = 0.35;
// 8.3 names at their limits: one and eight characters, odd but legal ones.
constexpr const char* kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-~";

struct Run {
    SoakChain& chain;
    std::mt19937& random;
    UnitModel (&models)[kUnits];
    std::optional<UnitState> backup;
    int unit = 0;

    int Pick(int n) { return int(random() % unsigned(n)); }
    std::string Slot(int slot) {
        return " --slot " + std::to_string(slot) + " --unit " + std::to_string(unit);
    }
    std::string UnitOnly() { return " --unit " + std::to_string(unit); }

    std::string RandomName() {
        const int length = Pick(3) == 0 ? 8 : 1 + Pick(8);
        std::string name;
        for (int i = 0; i < length; ++i)
            name += kNameChars[Pick(int(std::strlen(kNameChars)))];
        return name + ".WAV";
    }
    std::uint32_t RandomSize() {
        // A few of the largest overfill the 16 MB card: puts meet a full card now and then.
        constexpr std::uint32_t kSizes[] = {0,     1,        511,      512,      16384,
                                            65537, 1u << 20, 3u << 20, 5u << 20, 9u << 20};
        const std::uint32_t base = kSizes[Pick(int(std::size(kSizes)))];
        return base + std::uint32_t(Pick(4096));
    }
};

struct Step {
    std::string args;
    UnitState next;
    bool writes;              // worth killing midway
    bool erasesFirst = false; // formats the card before writing what it holds
    bool mustSucceed = false; // nothing but a fault may fail it
    int readsSlot = -1;       // a get: the slot whose bytes it delivers
};

constexpr std::uint32_t kCluster = 16384;
// Room kept for the information file the command may rewrite beside the file.
constexpr std::uint64_t kInformationRoom = 2 * kCluster;

bool Fits(const Run& run, std::uint32_t size) {
    const std::uint64_t clusters = (std::uint64_t(size) + kCluster - 1) / kCluster;
    return clusters * kCluster + kInformationRoom <= run.models[run.unit].FreeBytes();
}

Step Put(Run& run) {
    const int slot = run.Pick(kWaveSlots);
    const std::string name = run.RandomName();
    const std::uint32_t size = run.RandomSize();
    const std::string bytes = size == 0 ? std::string() : test::NoiseWave(size, std::uint32_t(run.random()));
    const std::string path = run.chain.Dir() + "/pc/" + name;
    WriteBytes(path, bytes);
    UnitState next = run.models[run.unit].Settled();
    bool nameUsed = false;
    for (const SlotState& state : next)
        nameUsed = nameUsed || (state && state->name == name);
    const bool takes = !next[size_t(slot)] && !nameUsed && size > 0;
    if (takes)
        next[size_t(slot)] = SlotFile{name, bytes};
    Step step{"put " + ShellQuote(path) + run.Slot(slot), next, true};
    step.mustSucceed = takes && Fits(run, size);
    return step;
}

Step Get(Run& run) {
    const int slot = run.Pick(kWaveSlots);
    Step step{"get --yes " + ShellQuote(run.chain.Dir() + "/pc/out.wav") + run.Slot(slot),
              run.models[run.unit].Settled(), false};
    step.mustSucceed = bool(step.next[size_t(slot)]);
    step.readsSlot = slot;
    return step;
}

Step Rm(Run& run) {
    const int slot = run.Pick(kWaveSlots);
    UnitState next = run.models[run.unit].Settled();
    next[size_t(slot)].reset();
    return {"rm --yes" + run.Slot(slot), next, true};
}

Step Format(Run& run) {
    return {"format --yes" + run.UnitOnly(), UnitState{}, true};
}

Step Backup(Run& run) {
    fs::remove_all(run.chain.Dir() + "/project");
    return {"backup --yes " + ShellQuote(run.chain.Dir() + "/project") + run.UnitOnly(),
            run.models[run.unit].Settled(), false};
}

Step Restore(Run& run) {
    if (!run.backup)
        return Backup(run);
    return {"restore --yes " + ShellQuote(run.chain.Dir() + "/project") + run.UnitOnly(), *run.backup, true,
            true};
}

Step Play(Run& run) {
    return {"play" + run.Slot(run.Pick(kWaveSlots)), run.models[run.unit].Settled(), false};
}

Step Stop(Run& run) {
    return {"stop" + run.UnitOnly(), run.models[run.unit].Settled(), false};
}

Step Ls(Run& run) {
    return {"ls" + run.UnitOnly(), run.models[run.unit].Settled(), false};
}

using MakeStep = Step (*)(Run&);
struct Operation {
    const char* name;
    MakeStep make;
    int weight;
};
constexpr Operation kOperations[] = {
    {"put", Put, 8},       {"get", Get, 3},       {"rm", Rm, 3},
    {"format", Format, 1}, {"backup", Backup, 1}, {"restore", Restore, 1},
    {"play", Play, 1},     {"stop", Stop, 1},     {"ls", Ls, 1},
};

const Operation& PickOperation(Run& run) {
    int total = 0;
    for (const Operation& op : kOperations)
        total += op.weight;
    int at = run.Pick(total);
    for (const Operation& op : kOperations)
        if ((at -= op.weight) < 0)
            return op;
    return kOperations[0];
}

int OpenDescriptors() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        count += entry.exists() ? 1 : 0;
    return count;
}

// Processes still running as children of this one (a step must leave none).
int LiveChildren() {
    int count = 0;
    const std::string me = std::to_string(getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = ReadBytes(entry.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            std::to_string(parent) == me)
            ++count;
    }
    return count;
}

// What a failed or killed PC write may not leave behind: its target or a part file.
int PcLeftovers(const std::string& dir) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        count += entry.path().filename().string().starts_with("out.wav.") ? 1 : 0;
    return count;
}

// The fault's words with each "#N" replaced by a number drawn below N.
std::string DrawWords(Run& run, const std::string& words) {
    std::string drawn;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] != '#') {
            drawn += words[i];
            continue;
        }
        const size_t end = words.find_first_not_of("0123456789", i + 1);
        const int below = std::stoi(words.substr(i + 1, end - i - 1));
        drawn += std::to_string(run.Pick(below));
        i = (end == std::string::npos ? words.size() : end) - 1;
    }
    return drawn;
}

// The fault staged for this step, if any.
const Fault* StageFault(Run& run, Figures& figures, double& killAfter, bool writes, std::string* words) {
    if (std::uniform_real_distribution<double>(0, 1)(run.random) >= kFaultChance)
        return nullptr;
    const Fault& fault = kFaults[run.Pick(int(std::size(kFaults)))];
    if (std::string(fault.words) == "kill") {
        if (!writes)
            return nullptr;
        killAfter = 0.05 + run.Pick(1500) / 1000.0;
        *words = "kill";
    } else {
        *words = DrawWords(run, fault.words);
        run.chain.StageFault(run.unit, *words);
    }
    ++figures.faults;
    ++figures.faultsByKind[fault.kind];
    return &fault;
}

// What a get left on the PC: the slot's bytes exactly when it succeeded,
// nothing at all when it failed.
std::string CheckGetOutput(Run& run, const Step& step, const StepResult& result) {
    const std::string out = run.chain.Dir() + "/pc/out.wav";
    const bool present = fs::exists(out);
    if (result.exitCode != 0)
        return present ? "a failed get left " + out : "";
    const SlotState& expected = step.next[size_t(step.readsSlot)];
    if (!expected)
        return "a get of an empty slot succeeded";
    if (!present || ReadBytes(out) != expected->bytes)
        return "a get succeeded with other bytes than the slot's";
    return "";
}

void OneStep(Run& run, Figures& figures, int number, bool verbose) {
    run.unit = run.Pick(kUnits);
    const Operation& op = PickOperation(run);
    const Step step = op.make(run);
    double killAfter = 0;
    std::string words;
    const Fault* fault = StageFault(run, figures, killAfter, step.writes, &words);
    const int descriptors = OpenDescriptors();
    const StepResult result = run.chain.Run(step.args, killAfter);
    run.chain.StageFault(run.unit, "");
    const std::string label = "step " + std::to_string(number) + " unit " + std::to_string(run.unit) + " " +
                              op.name + (fault ? " [" + words + "]" : "");
    if (verbose)
        std::printf("%s: exit %d, %.2f s\n", label.c_str(), result.exitCode, result.seconds);
    const bool faultMayFail = fault && !fault->transparent;
    if (result.output.find("Disk full.") != std::string::npos)
        ++figures.cardFull;
    if (step.mustSucceed && !faultMayFail && result.exitCode != 0) {
        ++figures.checks.mismatches;
        figures.checks.notes.push_back(label +
                                       ": failed, though nothing staged could fail it: " + result.output);
    }
    if (step.readsSlot >= 0 && killAfter == 0) {
        const std::string wrong = CheckGetOutput(run, step, result);
        if (!wrong.empty()) {
            ++figures.checks.mismatches;
            figures.checks.notes.push_back(label + ": " + wrong);
        }
    }
    if (result.seconds > figures.slowest) {
        figures.slowest = result.seconds;
        figures.slowestStep = label;
    }
    if (result.timedOut)
        figures.checks.notes.push_back(label + ": hung, killed after the step bound");
    if (op.make == Backup) // a failed backup may have left any part of the project
        run.backup = result.exitCode == 0 ? std::optional<UnitState>(step.next) : std::nullopt;
    if (result.exitCode == 0) {
        run.models[run.unit].Commit(step.next);
    } else {
        run.models[run.unit].Unsettle(step.next, step.erasesFirst);
    }
    const int leaks = (OpenDescriptors() != descriptors) + LiveChildren() +
                      (result.exitCode != 0 ? PcLeftovers(run.chain.Dir() + "/pc") : 0);
    if (leaks > 0)
        figures.checks.notes.push_back(label + ": " + std::to_string(leaks) + " leaks");
    figures.leaks += leaks;
    fs::remove(run.chain.Dir() + "/pc/out.wav");
    const size_t before = figures.checks.notes.size();
    run.chain.Check(run.unit, run.models[run.unit], figures.checks);
    for (size_t i = before; i < figures.checks.notes.size(); ++i)
        figures.checks.notes[i] = label + ": " + figures.checks.notes[i];
    ++figures.steps;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    bool stepsGiven = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--cli")
            options.cli = value;
        else if (key == "--driver")
            options.driver = value;
        else if (key == "--dir")
            options.dir = value;
        else if (key == "--seed")
            options.seed = unsigned(std::stoul(value));
        else if (key == "--steps") {
            options.steps = std::stoi(value);
            stepsGiven = true;
        } else if (key == "--seconds")
            options.seconds = std::stod(value);
        else if (key == "--verbose")
            options.verbose = value == "1";
        else
            return std::nullopt;
    }
    if (argc % 2 == 0 || options.cli.empty() || options.driver.empty() || options.dir.empty())
        return std::nullopt;
    if (options.seconds > 0 && !stepsGiven)
        options.steps = std::numeric_limits<int>::max(); // a time-bounded run is bounded by its time
    return options;
}

int Soak(const Options& options) {
    SoakChain chain(options.cli, options.driver, options.dir, kUnits);
    fs::create_directories(options.dir + "/pc");
    std::mt19937 random(options.seed);
    UnitModel models[kUnits];
    Run run{chain, random, models, std::nullopt};
    Figures figures;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (int i = 0; i < options.steps && (options.seconds <= 0 || elapsed() < options.seconds); ++i)
        OneStep(run, figures, i, options.verbose);
    for (int unit = 0; unit < kUnits; ++unit)
        chain.Check(unit, models[unit], figures.checks);
    const double wall = elapsed();
    for (const std::string& note : figures.checks.notes)
        std::printf("  %s\n", note.c_str());
    std::printf("seed %u: steps %d, faults injected %d, mismatches %d, corrupt cards %d, leaks %d\n"
                "slowest step %.2f s (%s), wall time %.1f s, %.2f steps/s\n",
                options.seed, figures.steps, figures.faults, figures.checks.mismatches,
                figures.checks.corruptCards, figures.leaks, figures.slowest, figures.slowestStep.c_str(),
                wall, wall > 0 ? figures.steps / wall : 0.0);
    std::string kinds;
    for (const auto& [kind, count] : figures.faultsByKind)
        kinds += (kinds.empty() ? "" : ", ") + kind + " " + std::to_string(count);
    std::printf("faults by kind: %s; puts refused as disk full %d\n", kinds.empty() ? "none" : kinds.c_str(),
                figures.cardFull);
    return figures.checks.mismatches + figures.checks.corruptCards + figures.leaks == 0 ? 0 : 1;
}

} // namespace
} // namespace qv70::soak

int main(int argc, char** argv) {
    const auto options = qv70::soak::ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: bench_soak --cli QV70 --driver DRIVER --dir DIR [--seed N] [--steps K] "
                             "[--seconds S] [--verbose 1]\n");
        return 2;
    }
    try {
        return qv70::soak::Soak(*options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_soak: %s\n", error.what());
        return 2;
    }
}
