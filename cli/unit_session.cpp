/*
 * Builds the state that each unit command works in: a UiPort chain of console answers wrapped by
 * the terminal bar, the working folder, and a unit context bound through UnitContextBinding.
 * RequireUnit only checks that the unit can be reached. Connect also identifies the unit, resets
 * the panel texts, reads the information file and then every slot row. UpdateInformationFile
 * writes the file back only when Connect read it.
 */
#include "unit_session.h"

#include "terminal_progress.h"
#include "unit_queries.h"

namespace qv70::cli {

namespace {

[[noreturn]] void FailUnitAbsent() {
    Fail(CQVUsb::WriteResultMessage(ERROR_NOT_READY, {}));
}

std::unique_ptr<UiPort> MakeUi() {
    ConsoleAnswers answers;
    answers.yes = SharedFlags().yes;
    return std::make_unique<TerminalProgressUiPort>(std::make_unique<ConsoleUiPort>(answers));
}

} // namespace

// The binding is built from m_context before the context's fields are filled in below.
UnitSession::UnitSession() : m_ui(MakeUi()), m_binding(m_context) {
    m_context.ui = m_ui.get();
    m_context.workingFolder = &m_workingFolder;
    m_context.deviceIndex = SharedFlags().unit;
}

UnitSession::~UnitSession() = default;

void UnitSession::RequireUnit() {
    if (!CQVUsb::IsUnitReachable())
        FailUnitAbsent();
}

void UnitSession::Connect() {
    RequireUnit();
    CQVUsb::IdentifyUnit();
    ResetPanelTexts(m_context.unitPanel);
    m_infoFileRead = CQVUsb::ReadUnitInformationFile();
    // Read after the file, once: the unit's own rows win over the file's.
    for (DWORD slot = 0; slot < kSlotCount; ++slot) {
        // Any result other than 1 stops at this slot, so no later slot is read.
        const int read = CQVUsb::ReadSlotEntry(slot);
        if (read == 0)
            FailUnitAbsent(); // gone since it was reached: the device layer said nothing
        if (read != 1)
            Fail(); // the device layer has shown why
    }
}

void UnitSession::UpdateInformationFile() {
    if (m_infoFileRead)
        CQVUsb::WriteUnitInformationFile(false);
}

std::optional<SlotFile> ReadSlotFile(WORD slot) {
    const std::optional<SlotQuery> query = QuerySlot(slot);
    if (!query)
        FailUnitAbsent();
    // A missing file means an empty slot, not an error.
    if (query->code == ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    if (query->code != ERROR_SUCCESS)
        Fail(std::string(SlotAnswerMessage(query->code)));
    return SlotFile{DisplayNameOfEntry(query->entry), SizeOfEntry(query->entry)};
}

} // namespace qv70::cli
