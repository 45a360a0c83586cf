/*
 * Runs a shell command with standard error merged into its output, gathers everything it prints
 * and its exit status; ShellQuote readies arguments for it.
 */
#include "run_process.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace qv70::test {

ProcessResult RunProcess(const std::string& command) {
    ProcessResult r;
    const std::string cmd = command + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.output.append(buf.data(), n);
    const int st = pclose(p);
    r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string ShellQuote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) {
        // An embedded quote closes the quoted run, adds an escaped quote and reopens, so it's
        // becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

} // namespace qv70::test
