// The program's command line, parsed the way the application framework does:
// each argument is offered to ParseParam with its text (a switch without its
// '-' or '/' prefix), whether it is a switch, and whether it is the last one.
#pragma once

#include <string>
#include <vector>

namespace qv70 {

// The framework's part: the shell command to run at start-up.
class CCommandLineInfo {
public:
    enum class ShellCommand { FileNew, FileOpen, FilePrint, FileNothing };

    virtual ~CCommandLineInfo() = default;
    virtual void ParseParam(const std::string& param, bool isSwitch, bool isLast);

    ShellCommand m_nShellCommand = ShellCommand::FileNew;
    std::string m_strFileName; // FileOpen / FilePrint: the document named on the command line
    bool m_bShowSplash = true;
};

// QV70man's own words: "leave-cancelled" keeps files left incomplete by a
// failed or cancelled transfer, "no-leave-cancelled" deletes them (the
// default). Everything else goes to the framework's parsing.
class CCommandLineInfoEx : public CCommandLineInfo {
public:
    void ParseParam(const std::string& param, bool isSwitch, bool isLast) override;
};

// Offers every argument after the program name to `info`.
void ParseCommandLine(const std::vector<std::string>& args, CCommandLineInfo& info);

} // namespace qv70
