#include "unit_session.h"

#include "terminal_progress.h"

#include <cstdio>

namespace qv70::cli {

CommonOptions& UnitCommandOptions() {
    static CommonOptions s_options;
    return s_options;
}

void AddUnitCommandFlags(CLI::App& app, CLI::App& cmd, unsigned flags) {
    CommonOptions& opts = UnitCommandOptions();
    using AddFn = void (*)(CLI::App&, CommonOptions&);
    struct Flag {
        unsigned bit;
        const char* name;
        AddFn add;
    };
    static constexpr Flag kFlags[] = {
        {kFlagUnit, "--unit", AddUnitOption},
        {kFlagYes, "--yes", AddYesOption},
        {kFlagJson, "--json", AddJsonOption},
    };
    for (const Flag& flag : kFlags) {
        if (!(flags & flag.bit))
            continue;
        flag.add(cmd, opts);
        if (!app.get_option_no_throw(flag.name))
            flag.add(app, opts);
    }
}

void Fail(const std::string& message) {
    if (!message.empty())
        std::fprintf(stderr, "%s\n", message.c_str());
    throw CommandExit{kExitFailed};
}

void UsageError(const std::string& message) {
    std::fprintf(stderr, "qv70: %s\n", message.c_str());
    throw CommandExit{kExitUsage};
}

namespace {
std::unique_ptr<UiPort> MakeUi() {
    ConsoleAnswers answers;
    answers.yes = UnitCommandOptions().yes;
    return std::make_unique<TerminalProgressUiPort>(std::make_unique<ConsoleUiPort>(answers));
}
} // namespace

UnitSession::UnitSession() : m_ui(MakeUi()), m_binding(m_context) {
    m_context.ui = m_ui.get();
    m_context.workingFolder = &m_workingFolder;
    m_context.deviceIndex = UnitCommandOptions().unit;
}

UnitSession::~UnitSession() = default;

void UnitSession::Connect() {
    if (!CQVUsb::IsUnitReachable())
        Fail(CQVUsb::WriteResultMessage(ERROR_NOT_READY, {}));
    CQVUsb::IdentifyUnit();
    for (DWORD slot = 0; slot < kSlotCount; ++slot)
        if (CQVUsb::ReadSlotEntry(slot) != 1)
            Fail();
    ResetPanelTexts(m_context.unitPanel);
    m_infoFileRead = CQVUsb::ReadUnitInformationFile();
    for (DWORD slot = 0; slot < kSlotCount; ++slot)
        CQVUsb::ReadSlotEntry(slot); // the unit's own rows win over the file's
}

void UnitSession::UpdateInformationFile() {
    if (m_infoFileRead)
        CQVUsb::WriteUnitInformationFile(false);
}

} // namespace qv70::cli
