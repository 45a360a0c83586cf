// The main view's single-file transfers: Read (a slot's file to the PC),
// Write (a chosen PC file into a slot) and a file dropped on a slot's field.
// They work on the names the unit panel shows and report through UiPort.
#include "cqvusb.h"

#include "device_texts.h"
#include "document_texts.h"
#include "ui_port.h"
#include "unit_queries.h"

#include <filesystem>
#include <strings.h>

namespace qv70 {

namespace fs = std::filesystem;

namespace {

bool IsTransferSlot(DWORD slot) {
    return slot < kSlotCount;
}

// The checks every interactive write runs before anything on the unit
// changes: the slot's file rule and a name no other slot shows.  On refusal
// the message has been shown.
bool AcceptFileForSlot(const std::string& path, DWORD slot) {
    std::string checked = path;
    if (CQVUsb::CheckFileForSlot(checked, WORD(slot)) != ERROR_SUCCESS) {
        ShowMessage(CQVUsb::Ui(), std::string(doc_text::kInvalidFile));
        return false;
    }
    if (CQVUsb::IsNameShownForAnotherSlot(fs::path(path).filename().string(), slot)) {
        ShowMessage(CQVUsb::Ui(), std::string(doc_text::kFilesDuplicated), MessageIcon::Stop);
        return false;
    }
    return true;
}

// "Write file '%s'?" and, on Yes, the write with its progress window; true
// when the file arrived.
bool ConfirmAndWrite(const std::string& path, DWORD slot) {
    if (AskYesNoCancel(CQVUsb::Ui(), doc_text::Format(device_text::kWriteFile,
                                                      fs::path(path).filename().string())) != Answer::Yes)
        return false;
    auto window = CQVUsb::Ui().OpenProgress();
    return HddToEv(path.c_str(), WORD(slot), *window, true) == ERROR_SUCCESS;
}

// WriteSlot up to the information file: the slot's file offered for
// deletion, a PC file chosen, checked, confirmed and written.
void EmptySlotAndWriteChosenFile(DWORD slot, const std::string& folder) {
    const std::optional<SlotQuery> query = QuerySlot(WORD(slot));
    if (!query)
        return;
    if (query->code != ERROR_FILE_NOT_FOUND && !CQVUsb::DeleteSlotFile(slot))
        return;
    const auto chosen = CQVUsb::Ui().OpenFile({.defaultExt = std::string(doc_text::kWaveExt),
                                               .fileName = std::string(doc_text::kWavePattern),
                                               .filter = std::string(doc_text::kWaveFilter),
                                               .startFolder = folder});
    if (!chosen || !AcceptFileForSlot(chosen->string(), slot))
        return;
    if (ConfirmAndWrite(chosen->string(), slot)) {
        CQVUsb::ReadSlotEntry(slot);
        CQVUsb::RefreshUnitFreeSpace();
    }
}

} // namespace

void CQVUsb::ReadSlotToPc(DWORD slot, const std::string& folder) {
    if (!IsTransferSlot(slot))
        return;
    const std::string name = Context().unitPanel.rows[slot].fileName;
    if (IsEmptySlotName(name)) {
        ShowMessage(Ui(), std::string(doc_text::kFileDoesNotExist));
        return;
    }
    const auto chosen = Ui().SaveFile({.defaultExt = std::string(doc_text::kWaveExt),
                                       .fileName = name,
                                       .startFolder = folder,
                                       .hideReadOnly = true,
                                       .overwritePrompt = true});
    if (!chosen)
        return;
    bool cancelled = false;
    bool ok;
    {
        auto window = Ui().OpenProgress();
        ok = CopyFileFromUnit(*window, name, chosen->string());
        cancelled = window->IsCancelled();
    }
    if (ok)
        return;
    // The incomplete data never took the chosen name (an existing file there
    // is kept whole); only the status is asked so the unit settles.
    TouchUnitStatus();
    if (!cancelled)
        ShowMessage(Ui(), std::string(device_text::kErrorDuringWriting), MessageIcon::Stop);
}

void CQVUsb::WriteSlot(DWORD slot, const std::string& folder) {
    if (!IsTransferSlot(slot))
        return;
    EmptySlotAndWriteChosenFile(slot, folder);
    // Also after a refusal: a file deleted on the way is gone from the list.
    WriteUnitInformationFile(false);
}

void CQVUsb::WriteDroppedFile(const std::vector<std::string>& droppedPaths, DWORD slot) {
    if (!IsTransferSlot(slot) || droppedPaths.empty())
        return;
    const std::string& path = droppedPaths.front();
    // Every check runs before the slot's old file is offered for deletion: a
    // drop that is then refused must not have cost that file.
    if (!AcceptFileForSlot(path, slot) || !RemoveSlotFile(slot, false))
        return;
    ConfirmAndWrite(path, slot);
    // Written or not, the old file may be gone: the row follows the unit.
    ReadSlotEntry(slot);
    WriteUnitInformationFile(false);
    RefreshUnitFreeSpace();
}

bool CQVUsb::IsNameShownForAnotherSlot(const std::string& name, DWORD slot) {
    const PanelContent& panel = Context().unitPanel;
    for (DWORD other = 0; other < kSlotCount; ++other)
        if (other != slot && strcasecmp(panel.rows[other].fileName.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

} // namespace qv70
