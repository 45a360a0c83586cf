// Whole `qv70 put` and `qv70 get` commands at full-speed bus timing, as a
// user waits on them, against the physical ceiling of the link: 19 bulk
// packets of 64 bytes a 1 ms frame, 1.216 MB/s of payload. For 3 MB and
// 30 MB waves it prints the ratio of payload bytes per second to that
// ceiling (the median run; target 0.97 at 3 MB, 0.98 at 30 MB) and where the
// time outside payload packets went, from the bus's wire log of that run:
//
//   start-up       process start, kernel boot, driver load: until the first URB
//   before file    control requests before the file's first bulk packet
//   empty slots    packet slots the wire stood idle inside the file's bulk
//                  run (each transfer's completion until the next is queued)
//   after file     control requests and the information file after the last
//   exit           the last URB until the process has exited
//
// and, with timing off, 30 MB put and get as whole commands against
// 300 MB/s.
//
//   bench_fullspeed [RUNS [SCRATCH_FOLDER]]     (RUNS default 3)
#include "bench_shell.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qv70::bench::Quote;
using Clock = std::chrono::steady_clock;

constexpr double kCeilingBytesPerSecond = 19.0 * 64 * 1000;
constexpr double kSlotNs = 1e6 / 19;
constexpr double kTimingOffTargetMbPerSecond = 300;

int64_t Ns(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// A canonical 16-bit mono 44.1 kHz wave of `bytes` bytes in all, noise inside.
void WriteWave(const fs::path& path, uint32_t bytes) {
    std::vector<char> file(bytes);
    auto put = [&file](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            file[at + size_t(i)] = char(v >> (8 * i));
    };
    const uint32_t samples = bytes - 44;
    std::memcpy(file.data(), "RIFF", 4);
    put(4, 36 + samples, 4);
    std::memcpy(file.data() + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 1, 2);
    put(24, 44100, 4);
    put(28, 88200, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::memcpy(file.data() + 36, "data", 4);
    put(40, samples, 4);
    uint32_t x = bytes;
    for (size_t i = 44; i < file.size(); ++i)
        file[i] = char((x = x * 1664525u + 1013904223u) >> 24);
    std::ofstream(path, std::ios::binary).write(file.data(), std::streamsize(file.size()));
}

// One stretch of the wire log (see the bus's wire log for the form).
struct Stretch {
    bool bulk = false;
    int64_t start = 0, end = 0;
    uint64_t count = 0, packets = 0, emptySlots = 0;
};

std::vector<Stretch> ReadWireLog(const fs::path& path) {
    std::vector<Stretch> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        Stretch s;
        words >> kind >> s.start >> s.end >> s.count;
        s.bulk = kind == "bulk";
        if (s.bulk)
            words >> s.packets >> s.emptySlots;
        if (words)
            out.push_back(s);
    }
    return out;
}

// One whole command: its wall time and where it went (all in ms).
struct Run {
    bool ok = false;
    double wall = 0, startup = 0, before = 0, payload = 0, emptySlots = 0, after = 0, exit = 0;
    int controlsBefore = 0, controlsAfter = 0;
    uint64_t otherBulkBytes = 0;
};

Run Breakdown(int64_t start, int64_t end, const std::vector<Stretch>& wire) {
    Run r;
    r.ok = true;
    r.wall = double(end - start) / 1e6;
    if (wire.empty())
        return r;
    size_t file = 0;
    for (size_t i = 0; i < wire.size(); ++i)
        if (wire[i].bulk && (!wire[file].bulk || wire[i].count > wire[file].count))
            file = i;
    r.startup = double(wire.front().start - start) / 1e6;
    r.before = double(wire[file].start - wire.front().start) / 1e6;
    r.payload = double(wire[file].packets) * kSlotNs / 1e6;
    r.emptySlots = double(wire[file].emptySlots) * kSlotNs / 1e6;
    r.after = double(wire.back().end - wire[file].end) / 1e6;
    r.exit = double(end - wire.back().end) / 1e6;
    for (size_t i = 0; i < wire.size(); ++i) {
        if (i == file)
            continue;
        if (wire[i].bulk)
            r.otherBulkBytes += wire[i].count;
        else
            (i < file ? r.controlsBefore : r.controlsAfter) += int(wire[i].count);
    }
    return r;
}

// The words of a command line, each after a space.
std::string Joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words)
        line += " " + w;
    return line;
}

class Qv70 {
public:
    Qv70(const fs::path& config, const fs::path& wireLog) : m_config(config), m_wireLog(wireLog) {}

    // Runs `qv70 ARGS --yes`, at full-speed timing when asked, and times it
    // from just before the fork to just after the exit. The program is
    // started directly, as a user's shell starts it: a shell or `env` in
    // between would add their own start-up to every figure.
    Run operator()(std::vector<std::string> args, bool fullSpeed, bool mayFail = false) const {
        std::error_code ignored;
        fs::remove(m_wireLog, ignored);
        args.insert(args.begin(), QV70_CLI);
        args.push_back("--yes");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int64_t start = Ns(Clock::now());
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            setenv("QV70_SIM_CONFIG", m_config.c_str(), 1);
            setenv("QV70_UNIT_DRIVER", QV70_USB_MODULE, 1);
            if (fullSpeed) {
                setenv("QV70_USB_TIMING", "full-speed", 1);
                setenv("QV70_USB_WIRE_LOG", m_wireLog.c_str(), 1);
            } else {
                unsetenv("QV70_USB_TIMING");
                unsetenv("QV70_USB_WIRE_LOG");
            }
            execv(QV70_CLI, argv.data());
            _exit(127);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        const int64_t end = Ns(Clock::now());
        if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            if (!mayFail)
                std::printf("  FAILED:%s\n", Joined(args).c_str());
            return {};
        }
        return Breakdown(start, end, fullSpeed ? ReadWireLog(m_wireLog) : std::vector<Stretch>{});
    }

private:
    fs::path m_config, m_wireLog;
};

// The run with the median wall time.
Run Median(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wall < b.wall; });
    return runs[runs.size() / 2];
}

void PrintFullSpeed(const char* what, double bytes, const std::vector<Run>& runs, double target) {
    const Run m = Median(runs);
    const double ideal = bytes / kCeilingBytesPerSecond * 1e3;
    std::printf("  %-4s %6.3f MB/s = %.3f x ceiling 1.216 MB/s (target %.2f; median of %zu, %.0f ms, ideal "
                "%.0f ms)\n",
                what, bytes / m.wall / 1e3, ideal / m.wall, target, runs.size(), m.wall, ideal);
    std::printf("       start-up %.1f | before file %.1f (%d control) | payload %.1f | empty slots %.1f |"
                " after file %.1f (%d control, %llu B other bulk) | exit %.1f ms\n",
                m.startup, m.before, m.controlsBefore, m.payload, m.emptySlots, m.after, m.controlsAfter,
                (unsigned long long)m.otherBulkBytes, m.exit);
}

bool PutAndGet(const Qv70& qv70, const fs::path& dir, uint32_t bytes, int runs, bool fullSpeed,
               std::vector<Run>* puts, std::vector<Run>* gets) {
    const fs::path wave = dir / ("W" + std::to_string(bytes / 1'000'000) + ".WAV"); // an 8.3 name
    const fs::path back = dir / "back.wav";
    WriteWave(wave, bytes);
    for (int i = 0; i < runs; ++i) {
        qv70({"rm", "--slot", "0"}, false, true); // the slot may be empty already
        std::error_code ignored;
        fs::remove(back, ignored);
        puts->push_back(qv70({"put", wave.string(), "--slot", "0"}, fullSpeed));
        gets->push_back(qv70({"get", "--slot", "0", back.string()}, fullSpeed));
        if (!puts->back().ok || !gets->back().ok)
            return false;
        if (std::system(("cmp -s " + Quote(wave.string()) + " " + Quote(back.string())).c_str()) != 0) {
            std::printf("  read-back MISMATCH\n");
            return false;
        }
    }
    fs::remove(wave);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path dir =
        argc > 2 ? fs::path(argv[2])
                 : fs::temp_directory_path() / ("qv70-bench-fullspeed." + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string init =
        Quote(QV70_CLI) + " sim init " + Quote((dir / "sim").string()) + " --size 64 >/dev/null";
    if (std::system(init.c_str()) != 0)
        return 1;
    const Qv70 qv70(dir / "sim/sim.conf", dir / "wire.log");
    bool ok = true;

    struct Size {
        uint32_t bytes;
        double target;
    };
    for (const Size& size : {Size{3'000'000, 0.97}, Size{30'000'000, 0.98}}) {
        std::vector<Run> puts, gets;
        ok = PutAndGet(qv70, dir, size.bytes, runs, true, &puts, &gets) && ok;
        if (puts.empty() || gets.empty() || !puts.back().ok || !gets.back().ok)
            continue;
        std::printf("qv70 put / get, full-speed timing, %.0f MB wave (whole command):\n", size.bytes / 1e6);
        PrintFullSpeed("put", size.bytes, puts, size.target);
        PrintFullSpeed("get", size.bytes, gets, size.target);
    }

    std::vector<Run> puts, gets;
    const uint32_t big = 30'000'000;
    if (PutAndGet(qv70, dir, big, runs, false, &puts, &gets)) {
        std::printf("qv70 put / get, timing off, 30 MB wave (whole command, median of %d):\n", runs);
        for (const auto& [what, list] : {std::pair{"put", &puts}, std::pair{"get", &gets}}) {
            const double mbps = big / 1e6 / (Median(*list).wall / 1e3);
            std::printf("  %-4s %7.1f MB/s = %.2f x target %.0f MB/s\n", what, mbps,
                        mbps / kTimingOffTargetMbPerSecond, kTimingOffTargetMbPerSecond);
        }
    } else {
        ok = false;
    }
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
