/*
 * Runs external programs and builds sox command lines for the unit's wave format. RunProgram
 * spawns a program found on PATH with this process's environment and waits for it to end.
 * SynthesizeWithSox uses it to run sox with a null input, the unit format and the given effects.
 */
#include "sox_synth.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace qv70::cli {

// Takes the arguments by value because argv needs writable char pointers into strings that must
// live until the spawn.
bool RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // waitpid is retried until it succeeds, for example after an interrupting signal; only a
    // normal exit with status 0 counts as success.
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::vector<std::string>& UnitWaveFormat() {
    static const std::vector<std::string> kFormat = {"-r", "44100", "-c", "1",
                                                     "-b", "16",    "-e", "signed-integer"};
    return kFormat;
}

bool SynthesizeWithSox(const std::vector<const char*>& effects, const std::string& out, bool dither) {
    std::vector<std::string> args = {"sox", "-q"};
    // -D switches off sox's dithering for the output.
    if (!dither)
        args.push_back("-D");
    args.push_back("-n");
    args.insert(args.end(), UnitWaveFormat().begin(), UnitWaveFormat().end());
    args.push_back(out);
    args.insert(args.end(), effects.begin(), effects.end());
    return RunProgram(args);
}

} // namespace qv70::cli
