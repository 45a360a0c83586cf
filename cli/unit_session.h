// What every unit command of qv70 shares: the console UiPort answering from
// --yes, a terminal progress bar, and the bound CQVUsb context of the unit
// --unit picks, read from the unit the way the manager's unit panel is
// (model, slots, information file).
#pragma once

#include "command_outcome.h"
#include "common_options.h"
#include "console_ui_port.h"
#include "cqvusb.h"
#include "working_folder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv70::cli {

class UnitSession {
public:
    UnitSession();
    ~UnitSession();
    UnitSession(const UnitSession&) = delete;
    UnitSession& operator=(const UnitSession&) = delete;

    // Fails with "Cannot find USB device." (exit 1) when the unit is absent;
    // otherwise reads model, slots and the information file.
    void Connect();
    // Fails with "Cannot find USB device." when the unit is absent.
    void RequireUnit();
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

struct SlotFile {
    std::string name; // as the unit panel shows it
    std::uint32_t bytes = 0;
};
// What `slot` of the session's unit holds, nullopt when it is empty; ends the
// command with the device layer's message when the unit cannot be opened or
// cannot tell.
std::optional<SlotFile> ReadSlotFile(WORD slot);

} // namespace qv70::cli
