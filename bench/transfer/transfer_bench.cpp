// End-to-end transfers through `qv70` as a user runs it: the program starts,
// boots the stand-in kernel, loads qv70dev and QV70_USB, talks to a simulated
// unit and exits; each figure is the whole command's wall time.
//
//   qv70 put / get of a 30 MB wave, timing model off: against the 100 MB/s
//     target and a plain copy of the same file (cp, the machine's ceiling)
//   the same with full-speed bus timing, one run each way (~25 s each):
//     against the bus ceiling of 19 packets of 64 bytes a 1 ms frame
//     (1.216 MB/s), target 0.95 of it
//   qv70 backup of a full 4-slot project (four waves and the information
//     file), timing off: against the 100 MB/s target
//
//   bench_transfer [SCRATCH_FOLDER]
#include "bench_shell.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qv70::bench::Quote;
using qv70::bench::Timed;

constexpr double kTargetMbPerSecond = 100;
constexpr double kFullSpeedCeilingMb = 19.0 * 64 * 1000 / 1e6;
constexpr std::uint32_t kFileBytes = 30u * 1000 * 1000;

// A canonical 16-bit mono 44.1 kHz wave file of `bytes` bytes in all.
void WriteWave(const fs::path& path, std::uint32_t bytes, std::uint32_t seed) {
    std::string header = "RIFF";
    auto put = [&header](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            header.push_back(char(v >> (8 * i)));
    };
    const std::uint32_t samples = bytes - 44;
    put(36 + samples, 4);
    header += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(44100, 4);
    put(88200, 4);
    put(2, 2);
    put(16, 2);
    header += "data";
    put(samples, 4);
    std::vector<char> data(samples);
    std::uint32_t x = seed;
    for (char& b : data)
        b = char((x = x * 1664525u + 1013904223u) >> 24);
    std::ofstream out(path, std::ios::binary);
    out.write(header.data(), std::streamsize(header.size()));
    out.write(data.data(), std::streamsize(data.size()));
}

class Qv70 {
public:
    Qv70(const fs::path& config, bool fullSpeed) {
        m_env = "QV70_SIM_CONFIG=" + Quote(config.string()) + " QV70_UNIT_DRIVER=" + Quote(QV70_USB_MODULE) +
                (fullSpeed ? " QV70_USB_TIMING=full-speed" : "") + " " + Quote(QV70_CLI);
    }
    std::string operator()(const std::string& args) const {
        return m_env + " " + args + " --yes 2>/dev/null";
    }

private:
    std::string m_env;
};

// `qv70 rm` of a slot that may already be empty.
void EmptySlot(const Qv70& qv70, int slot) {
    if (std::system((qv70("rm --slot " + std::to_string(slot)) + " >/dev/null").c_str()) < 0)
        std::printf("  cannot run qv70\n");
}

void PrintRate(const char* what, double mb, double seconds, double baselineSeconds, const char* baseline) {
    if (seconds <= 0)
        return;
    std::printf("  %-6s %8.1f MB/s = %.2f x target %.0f MB/s, %.2f x %s (%.1f MB/s)\n", what, mb / seconds,
                mb / seconds / kTargetMbPerSecond, kTargetMbPerSecond, baselineSeconds / seconds, baseline,
                mb / baselineSeconds);
}

void PrintTimedRate(const char* what, double mb, double seconds) {
    if (seconds <= 0)
        return;
    std::printf("  %-6s %6.3f MB/s = %.3f x bus ceiling %.3f MB/s (target 0.95)\n", what, mb / seconds,
                mb / seconds / kFullSpeedCeilingMb, kFullSpeedCeilingMb);
}

} // namespace

int main(int argc, char** argv) {
    const fs::path dir =
        argc > 1 ? fs::path(argv[1])
                 : fs::temp_directory_path() / ("qv70-bench-transfer." + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (Timed(Quote(QV70_CLI) + " sim init " + Quote((dir / "sim").string()) + " --size 64 >/dev/null") < 0)
        return 1;
    const fs::path config = dir / "sim/sim.conf";
    const fs::path wave = dir / "BENCH.WAV";
    WriteWave(wave, kFileBytes, 1);
    const double mb = kFileBytes / 1e6;
    const Qv70 qv70(config, false);
    const std::string back = (dir / "back.wav").string();

    // Best of three; the copy baseline alongside each.
    double put = 1e9, get = 1e9, copy = 1e9;
    for (int run = 0; run < 3; ++run) {
        std::remove(back.c_str());
        const double c = Timed("cp " + Quote(wave.string()) + " " + Quote(back));
        std::remove(back.c_str());
        EmptySlot(qv70, 0);
        const double p = Timed(qv70("put " + Quote(wave.string()) + " --slot 0"));
        const double g = Timed(qv70("get --slot 0 " + Quote(back)));
        if (p < 0 || g < 0 || c < 0)
            return 1;
        put = std::min(put, p);
        get = std::min(get, g);
        copy = std::min(copy, c);
    }
    if (Timed("cmp -s " + Quote(wave.string()) + " " + Quote(back)) < 0)
        std::printf("  read-back MISMATCH\n");
    std::printf("qv70 put / get, timing off, %.0f MB wave (whole command):\n", mb);
    PrintRate("put", mb, put, copy, "cp of the file");
    PrintRate("get", mb, get, copy, "cp of the file");

    // A full project: four waves that fill most of the card, and the information file.
    const fs::path project = dir / "project";
    fs::create_directories(project);
    Timed(qv70("format") + " >/dev/null");
    std::uint64_t projectBytes = 0;
    for (unsigned slot = 0; slot < 4; ++slot) {
        const fs::path file = dir / ("SLOT" + std::to_string(slot) + ".WAV");
        WriteWave(file, 14u * 1000 * 1000, slot + 2);
        projectBytes += fs::file_size(file);
        if (Timed(qv70("put " + Quote(file.string()) + " --slot " + std::to_string(slot)) + " >/dev/null") <
            0)
            return 1;
    }
    double backup = 1e9;
    for (int run = 0; run < 3; ++run) {
        fs::remove_all(project);
        const double b = Timed(qv70("backup " + Quote(project.string())) + " >/dev/null");
        if (b < 0)
            return 1;
        backup = std::min(backup, b);
    }
    const double projectMb = double(projectBytes) / 1e6;
    const double projectCopy =
        Timed("cp -r " + Quote(project.string()) + " " + Quote((dir / "copy").string()));
    std::printf("qv70 backup, timing off, 4 slots and QV70.CSV, %.0f MB (whole command):\n", projectMb);
    PrintRate("backup", projectMb, backup, projectCopy, "cp -r of the project");

    // Full-speed timing: one run each way.
    const Qv70 timed(config, true);
    Timed(qv70("format") + " >/dev/null");
    std::remove(back.c_str());
    const double timedPut = Timed(timed("put " + Quote(wave.string()) + " --slot 0"));
    const double timedGet = Timed(timed("get --slot 0 " + Quote(back)));
    std::printf("qv70 put / get, full-speed timing, %.0f MB wave (whole command, one run):\n", mb);
    PrintTimedRate("put", mb, timedPut);
    PrintTimedRate("get", mb, timedGet);
    fs::remove_all(dir);
    return timedPut > 0 && timedGet > 0 ? 0 : 1;
}
