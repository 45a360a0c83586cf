// qv70: command-line front end of the QV70 suite.
#include "command_outcome.h"
#include "commands.h"
#include "common_options.h"

int main(int argc, char** argv) {
    using namespace qv70::cli;
    CLI::App app{"qv70: manage Sonorelay QV-70 series units from the command line", "qv70"};
    app.set_version_flag("--version", "qv70 " QV70_VERSION_TEXT);
    app.require_subcommand(1);
    AddSharedFlags(app); // before the subcommands, which inherit the pass-up to it
    for (SetupFn setup : AllCommands())
        setup(app);
    return RunCommandLine(app, argc, argv);
}
