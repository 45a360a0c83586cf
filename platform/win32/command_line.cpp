// GetCommandLineA over the argument vector of /proc/self/cmdline.
#include "command_line.h"

#include <fstream>
#include <iterator>

namespace qv70::win32 {
namespace {

// Reads the whole file in binary and splits it at each NUL. The kernel ends every argument with
// one, so no empty trailing entry appears, and a tail without a terminator is still kept as the
// last argument.
std::vector<std::string> ProcessArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        arguments.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

} // namespace

std::string CommandLineFromArguments(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty())
            line += ' ';
        // An empty argument is quoted so it survives as a visible placeholder; e.g. {"a b", "",
        // "c"} becomes "a b" "" c.
        const bool quote = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
        line += quote ? "\"" + argument + "\"" : argument;
    }
    return line;
}

} // namespace qv70::win32

LPSTR WINAPI GetCommandLineA() {
    // Built on the first call only, so later calls return the same pointer, which stays valid for
    // the life of the process.
    static std::string line = qv70::win32::CommandLineFromArguments(qv70::win32::ProcessArguments());
    return line.data();
}
