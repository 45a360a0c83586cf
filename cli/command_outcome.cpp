/*
 * Turns how a command ended into an exit code. Fail and UsageError only throw, and RunCommandLine
 * catches each kind and decides what is printed and returned.
 */
#include "command_outcome.h"

#include <cstdio>
#include <exception>

namespace qv70::cli {

void Fail(const std::string& message) {
    throw CommandFailed(message);
}

void UsageError(const std::string& message) {
    // Because ValidationError is a kind of CLI::ParseError, RunCommandLine reports it through
    // app.exit and returns kExitUsage.
    throw CLI::ValidationError(message);
}

int RunCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        // --help and --version end here too, with the parser's own success code.
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    } catch (const CommandFailed& e) {
        if (*e.what() != '\0')
            std::fprintf(stderr, "%s\n", e.what());
        return kExitFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv70: %s\n", e.what());
        return kExitFailed;
    }
}

} // namespace qv70::cli
