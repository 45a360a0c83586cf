// Option sources over the platform's module, shell path and file calls.
#include "option_source.h"

#include "command_line.h"
#include "file_api.h"
#include "file_system.h"
#include "module_loader.h"
#include "shell_path.h"
#include "sweep_options.h"

#include <algorithm>
#include <vector>

namespace drvsweep {
namespace {

// The parameter file lies beside this module, and only an already loaded module of this name is
// used.
constexpr char kModuleName[] = "DrvSweep.dll";
constexpr char kParameterFileName[] = "DrvSweep.prm";

std::optional<std::string> ParameterFilePath() {
    const HMODULE module = GetModuleHandleA(kModuleName);
    char path[MAX_PATH] = {};
    // A length of MAX_PATH or more means the path was truncated, so it is refused.
    const DWORD length = module ? GetModuleFileNameA(module, path, MAX_PATH) : 0;
    if (length == 0 || length >= MAX_PATH)
        return std::nullopt;
    // Replaces the module's file name with the parameter file's name in the same folder.
    if (!PathRemoveFileSpecA(path) || !PathAppendA(path, kParameterFileName))
        return std::nullopt;
    return std::string(path);
}

// At most the limit; a shorter file is read whole.  The read must return
// exactly what was asked for.
std::optional<std::string> ReadWholeOrLimit(HANDLE file) {
    // Only the low 32 bits of the size are read; a larger file is in any case capped below.
    const DWORD size = GetFileSize(file, nullptr);
    if (size == INVALID_FILE_SIZE)
        return std::nullopt;
    // E.g. a 100-byte file reads 100 bytes, a 20000-byte file reads 8190.
    const DWORD wanted = std::min<DWORD>(size, DWORD(kParameterFileLimit));
    std::vector<char> bytes(wanted);
    DWORD read = 0;
    if (!ReadFile(file, bytes.data(), wanted, &read, nullptr) || read != wanted)
        return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

std::optional<std::string> ReadParameterFileText() {
    const auto path = ParameterFilePath();
    if (!path)
        return std::nullopt;
    // Share mode 0 opens the file exclusively, so a file held open elsewhere counts as unreadable.
    const HANDLE file = CreateFileA(path->c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const auto bytes = ReadWholeOrLimit(file);
    CloseHandle(file);
    // Raw bytes become option text here: cut at the limit, control and high bytes turned into
    // spaces.
    return bytes ? std::optional(OptionTextOfParameterBytes(*bytes)) : std::nullopt;
}

std::string ReadOptionText() {
    // A readable but empty parameter file still wins over the command line.
    if (auto text = ReadParameterFileText())
        return *text;
    return OptionTextOfCommandLine(GetCommandLineA());
}

} // namespace drvsweep
