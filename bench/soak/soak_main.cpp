// bench_soak: a seeded random run of unit commands over two simulated units
// with faults staged at random steps, each step checked against a model of
// what every slot holds, the card checked by fsck.fat and mdir, and every
// file read back. Prints its figures; exits 1 on any mismatch, corrupt card
// or leak.
//
//   bench_soak --cli qv70 --driver QV70_USB.sys --dir DIR [--seed N] [--steps K]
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
};

struct Figures {
    int steps = 0, faults = 0, leaks = 0;
    CheckTally checks;
    double slowest = 0;
    std::string slowestStep;
};

// Faults staged in the setup for one step; "kill" kills the process instead.
constexpr const char* kFaults[] = {
    "protect=1", "stall-read=", "fail-request=0xF0", "fail-request=0xF4", "fail-request=0xFF", "kill",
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
        constexpr std::uint32_t kSizes[] = {0, 1, 511, 512, 16384, 65537, 1u << 20, 3u << 20};
        const std::uint32_t base = kSizes[Pick(int(std::size(kSizes)))];
        return base + std::uint32_t(Pick(4096));
    }
};

struct Step {
    std::string args;
    UnitState next;
    bool writes;              // worth killing midway
    bool erasesFirst = false; // formats the card before writing what it holds
};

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
    if (!next[size_t(slot)] && !nameUsed && size > 0)
        next[size_t(slot)] = SlotFile{name, bytes};
    return {"put " + ShellQuote(path) + run.Slot(slot), next, true};
}

Step Get(Run& run) {
    return {"get --yes " + ShellQuote(run.chain.Dir() + "/pc/out.wav") + run.Slot(run.Pick(kWaveSlots)),
            run.models[run.unit].Settled(), false};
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

std::string StageFault(Run& run, Figures& figures, double& killAfter, bool writes) {
    if (std::uniform_real_distribution<double>(0, 1)(run.random) >= kFaultChance)
        return "";
    std::string fault = kFaults[run.Pick(int(std::size(kFaults)))];
    if (fault == "kill") {
        if (!writes)
            return "";
        killAfter = 0.05 + run.Pick(1500) / 1000.0;
    } else {
        if (fault == "stall-read=")
            fault += std::to_string(run.Pick(70000));
        run.chain.StageFault(run.unit, fault);
    }
    ++figures.faults;
    return fault;
}

void OneStep(Run& run, Figures& figures, int number) {
    run.unit = run.Pick(kUnits);
    const Operation& op = PickOperation(run);
    const Step step = op.make(run);
    double killAfter = 0;
    const std::string fault = StageFault(run, figures, killAfter, step.writes);
    const int descriptors = OpenDescriptors();
    const StepResult result = run.chain.Run(step.args, killAfter);
    run.chain.StageFault(run.unit, "");
    const std::string label = "step " + std::to_string(number) + " unit " + std::to_string(run.unit) + " " +
                              op.name + (fault.empty() ? "" : " [" + fault + "]");
    if (result.seconds > figures.slowest) {
        figures.slowest = result.seconds;
        figures.slowestStep = label;
    }
    if (result.timedOut)
        figures.checks.notes.push_back(label + ": hung, killed after the step bound");
    if (result.exitCode == 0) {
        run.models[run.unit].Commit(step.next);
        if (op.make == Backup)
            run.backup = step.next;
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
        else if (key == "--steps")
            options.steps = std::stoi(value);
        else
            return std::nullopt;
    }
    if (argc % 2 == 0 || options.cli.empty() || options.driver.empty() || options.dir.empty())
        return std::nullopt;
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
    for (int i = 0; i < options.steps; ++i)
        OneStep(run, figures, i);
    for (int unit = 0; unit < kUnits; ++unit)
        chain.Check(unit, models[unit], figures.checks);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const std::string& note : figures.checks.notes)
        std::printf("  %s\n", note.c_str());
    std::printf("seed %u: steps %d, faults injected %d, mismatches %d, corrupt cards %d, leaks %d\n"
                "slowest step %.2f s (%s), wall time %.1f s\n",
                options.seed, figures.steps, figures.faults, figures.checks.mismatches,
                figures.checks.corruptCards, figures.leaks, figures.slowest, figures.slowestStep.c_str(),
                wall);
    return figures.checks.mismatches + figures.checks.corruptCards + figures.leaks == 0 ? 0 : 1;
}

} // namespace
} // namespace qv70::soak

int main(int argc, char** argv) {
    const auto options = qv70::soak::ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: bench_soak --cli QV70 --driver DRIVER --dir DIR [--seed N] [--steps K]\n");
        return 2;
    }
    try {
        return qv70::soak::Soak(*options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_soak: %s\n", error.what());
        return 2;
    }
}
