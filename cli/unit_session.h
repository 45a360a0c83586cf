// What every unit command of qv70 shares: the common flags (before or after
// the subcommand), the console UiPort answering from --yes, a terminal
// progress bar, and the bound CQVUsb context of the chosen unit, read from
// the unit the way the manager's unit panel is (model, slots, information
// file).
#pragma once

#include "commands.h"
#include "common_options.h"
#include "console_ui_port.h"
#include "cqvusb.h"
#include "working_folder.h"

#include <memory>
#include <string>

namespace qv70::cli {

// The common flags of the unit commands; one set for the process.
CommonOptions& UnitCommandOptions();
// Adds --unit, --yes and --json (as `flags` says) to the subcommand, and once
// to the top level so that they may come before the subcommand too.
enum UnitFlags : unsigned { kFlagUnit = 1, kFlagYes = 2, kFlagJson = 4 };
void AddUnitCommandFlags(CLI::App& app, CLI::App& cmd, unsigned flags);

class UnitSession {
public:
    UnitSession();
    ~UnitSession();
    UnitSession(const UnitSession&) = delete;
    UnitSession& operator=(const UnitSession&) = delete;

    // Fails with "Cannot find USB device." (exit 1) when the unit is absent;
    // otherwise reads model, slots and the information file.
    void Connect();
    // Rewrites the unit's information file after a change, but only when its
    // old one was read (or there was none): a file that exists but could not
    // be read is never replaced.
    void UpdateInformationFile();

    UnitContext& Context() { return m_context; }
    UiPort& Ui() { return *m_ui; }

private:
    std::unique_ptr<UiPort> m_ui;
    WorkingFolder m_workingFolder;
    UnitContext m_context;
    UnitContextBinding m_binding;
    bool m_infoFileRead = false;
};

// Ends the command as failed after its message was shown.
[[noreturn]] void Fail(const std::string& message = {});
// Ends the command as a usage error.
[[noreturn]] void UsageError(const std::string& message);

} // namespace qv70::cli
