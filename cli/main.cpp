// qv70: command-line front end of the QV70 suite.
#include "commands.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    using namespace qv70::cli;
    CLI::App app{"qv70: manage Sonorelay QV-70 series units from the command line", "qv70"};
    app.set_version_flag("--version", "qv70 " QV70_VERSION_TEXT);
    app.require_subcommand(1);
    for (SetupFn setup : AllCommands())
        setup(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return e.get_exit_code() == 0 ? kExitOk : (rc == 0 ? kExitOk : kExitUsage);
    } catch (const CommandExit& e) {
        return e.code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv70: %s\n", e.what());
        return kExitFailed;
    }
    return kExitOk;
}
