#include "command_line_info.h"

#include "app_state.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qv70 {

namespace {

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The framework's switches that change the shell command; the others it knows
// (registration, automation, DDE) have no meaning here and are ignored.
struct ShellSwitch {
    const char* name;
    CCommandLineInfo::ShellCommand command;
};
constexpr std::array<ShellSwitch, 2> kShellSwitches{{
    {"p", CCommandLineInfo::ShellCommand::FilePrint},
    {"pt", CCommandLineInfo::ShellCommand::FilePrint},
}};

struct LeaveCancelledSwitch {
    const char* name;
    bool deleteIncompleteFiles;
};
constexpr std::array<LeaveCancelledSwitch, 2> kLeaveCancelledSwitches{{
    {"leave-cancelled", false},
    {"no-leave-cancelled", true},
}};

} // namespace

void CCommandLineInfo::ParseParam(const std::string& param, bool isSwitch, bool) {
    if (isSwitch) {
        if (SameText(param, "nologo"))
            m_bShowSplash = false;
        for (const ShellSwitch& s : kShellSwitches)
            if (SameText(param, s.name))
                m_nShellCommand = s.command;
        return;
    }
    if (m_strFileName.empty()) {
        m_strFileName = param;
        if (m_nShellCommand == ShellCommand::FileNew)
            m_nShellCommand = ShellCommand::FileOpen;
    }
}

void CCommandLineInfoEx::ParseParam(const std::string& param, bool isSwitch, bool isLast) {
    if (isSwitch) {
        for (const LeaveCancelledSwitch& s : kLeaveCancelledSwitches) {
            if (SameText(param, s.name)) {
                g_deleteIncompleteFiles = s.deleteIncompleteFiles;
                return;
            }
        }
    }
    CCommandLineInfo::ParseParam(param, isSwitch, isLast);
}

void ParseCommandLine(const std::vector<std::string>& args, CCommandLineInfo& info) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Switches start with '-' (or "--", as Linux users type them). Unlike
        // the Windows framework, '/' is not a switch prefix here: it starts paths.
        const std::size_t prefix = arg.rfind("--", 0) == 0 ? 2 : arg.rfind('-', 0) == 0 ? 1 : 0;
        const bool isSwitch = prefix > 0 && arg.size() > prefix;
        info.ParseParam(isSwitch ? arg.substr(prefix) : arg, isSwitch, i + 1 == args.size());
    }
}

} // namespace qv70
