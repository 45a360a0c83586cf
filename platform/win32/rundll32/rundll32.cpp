// The rundll32 host: "rundll32 LIBRARY.dll,ENTRY [ARGUMENTS...]" loads the
// library from the host's own folder (the platform's shared-library suffix in
// place of ".dll"), calls ENTRY(window, module, rest of the command line,
// show) and, unlike the platform's host, exits with the entry's result.
//
// The host's own failures exit with kHostFailed and a line on standard error:
// no or a malformed first argument, an argument with a double quote (the
// command line could not be passed on faithfully), a library or entry that
// cannot be found.
#include "command_line.h"
#include "module_loader.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int kHostFailed = 125;
constexpr char kSuffix[] = ".so";

using HWND = struct HWND__*;
using EntryPoint = int(WINAPI*)(HWND window, HMODULE module, LPSTR commandLine, int show);

struct Target {
    std::string library; // host path
    std::string entry;
};

std::string HostFolder() {
    char path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    const std::string program(path, length < sizeof path ? length : 0);
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? "." : program.substr(0, slash);
}

// "DrvSweep.dll,RemoveAllDriverInstances" -> <host folder>/DrvSweep.so and the entry.
bool ParseTarget(std::string_view argument, Target* target) {
    const size_t comma = argument.find(',');
    if (comma == std::string_view::npos || comma == 0 || comma + 1 == argument.size())
        return false;
    std::string_view name = argument.substr(0, comma);
    if (name.find_first_of("\\/") != std::string_view::npos)
        return false; // only libraries beside the host
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos)
        name = name.substr(0, dot);
    target->library = HostFolder() + "/" + std::string(name) + kSuffix;
    target->entry = std::string(argument.substr(comma + 1));
    return true;
}

// The command line after the host's program and target tokens.
LPSTR EntryArguments() {
    LPSTR line = GetCommandLineA();
    for (int token = 0; token < 2 && *line; ++token) {
        const bool quoted = *line == '"';
        line = quoted ? std::strchr(line + 1, '"') : std::strchr(line, ' ');
        if (!line)
            return const_cast<LPSTR>("");
        line += quoted ? 1 : 0;
        while (*line == ' ')
            ++line;
    }
    return line;
}

int Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "rundll32: %s%s\n", what, detail.c_str());
    return kHostFailed;
}

} // namespace

int main(int argc, char** argv) {
    Target target;
    if (argc < 2 || !ParseTarget(argv[1], &target))
        return Fail("usage: rundll32 LIBRARY.dll,ENTRY [ARGUMENTS...]", "");
    for (int i = 1; i < argc; ++i)
        if (std::strchr(argv[i], '"'))
            return Fail("an argument contains a double quote: ", argv[i]);
    const HMODULE module = LoadLibraryA(target.library.c_str());
    if (!module)
        return Fail("cannot load ", target.library);
    const auto entry = reinterpret_cast<EntryPoint>(GetProcAddress(module, target.entry.c_str()));
    if (!entry)
        return Fail("no entry point ", target.entry);
    const int result = entry(nullptr, module, EntryArguments(), 1);
    // The library stays loaded until exit, as under the platform's host: the
    // kernel it booted shuts down from its exit hook.
    return result;
}
