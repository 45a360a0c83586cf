// qv70 wav link of two 50 MB files against cat (the copy ceiling) and sox
// (a general audio tool doing the same join).  Prints the best time of
// each and the ratios; targets: at least 0.9 x cat's throughput, at least
// 3 x sox's.
//
//   bench_wav_link [SCRATCH_FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDataBytes = 50u * 1000 * 1000;
constexpr int kRuns = 9;

void Put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s += char((v >> (8 * i)) & 0xFF);
}

// A canonical 16-bit mono 44,100 Hz file with `dataBytes` of noise-like samples.
void WriteWave(const std::string& path, std::size_t dataBytes, unsigned seed) {
    std::string h = "RIFF";
    Put32(h, std::uint32_t(dataBytes + 36));
    h += "WAVEfmt ";
    Put32(h, 16);
    h += std::string("\x01\x00\x01\x00", 4);
    Put32(h, 44100);
    Put32(h, 88200);
    h += std::string("\x02\x00\x10\x00", 4);
    h += "data";
    Put32(h, std::uint32_t(dataBytes));
    std::ofstream out(path, std::ios::binary);
    out.write(h.data(), std::streamsize(h.size()));
    std::vector<char> block(1 << 20);
    std::uint32_t x = seed;
    for (std::size_t done = 0; done < dataBytes; done += block.size()) {
        for (char& c : block) {
            x = x * 1664525u + 1013904223u;
            c = char(x >> 24);
        }
        out.write(block.data(), std::streamsize(std::min(block.size(), dataBytes - done)));
    }
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

struct Contender {
    const char* name;
    std::string command;
    std::vector<double> seconds;
};

// Runs the contenders in turn, round after round, so that load from other
// work on the machine falls on all of them alike; exits when one fails.
void Race(std::vector<Contender>& contenders, const std::string& output) {
    for (int run = 0; run < kRuns; ++run) {
        for (Contender& c : contenders) {
            fs::remove(output);
            const auto start = std::chrono::steady_clock::now();
            if (std::system(c.command.c_str()) != 0) {
                std::fprintf(stderr, "failed: %s\n", c.command.c_str());
                std::exit(1);
            }
            c.seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
}

// The fastest run: the one least disturbed by other work.
double Best(const Contender& c) {
    return *std::min_element(c.seconds.begin(), c.seconds.end());
}

} // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "qv70-bench-wave";
    fs::create_directories(dir);
    const std::string a = dir / "A.WAV", b = dir / "B.WAV", out = dir / "OUT.WAV";
    WriteWave(a, kDataBytes, 1);
    WriteWave(b, kDataBytes, 2);

    std::vector<Contender> contenders{
        {"qv70 wav link", Quote(QV70_CLI) + " wav link " + Quote(a) + " " + Quote(b) + " " + Quote(out), {}},
        {"cat", "cat " + Quote(a) + " " + Quote(b) + " > " + Quote(out), {}},
        {"sox", "sox " + Quote(a) + " " + Quote(b) + " " + Quote(out), {}},
    };
    Race(contenders, out);
    fs::remove_all(dir);

    const double mb = 2.0 * kDataBytes / 1e6;
    std::printf("wav link of two %zu MB files, best of %d interleaved runs\n", kDataBytes / 1000000, kRuns);
    for (const Contender& c : contenders)
        std::printf("  %-14s %7.3f s %8.0f MB/s\n", c.name, Best(c), mb / Best(c));
    const double link = Best(contenders[0]);
    std::printf("  throughput vs cat: %.2f x (target >= 0.9)\n", Best(contenders[1]) / link);
    std::printf("  speed vs sox:      %.2f x (target >= 3)\n", Best(contenders[2]) / link);
    return 0;
}
