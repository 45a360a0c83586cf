/*
 * Shell helpers: Quote makes one single-quoted word, and Timed runs a command and returns its wall
 * time.
 */
#include "bench_shell.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace qv70::bench {

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

double Timed(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Any nonzero status, a failed launch included, gives -1.
    if (status != 0) {
        std::printf("  FAILED (%d): %s\n", status, command.c_str());
        return -1;
    }
    return seconds;
}

} // namespace qv70::bench
