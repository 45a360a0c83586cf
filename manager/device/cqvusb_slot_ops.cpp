// Slot operations of CQVUsb: deleting a slot's file and keeping the unit's
// information file ("QV70.CSV", slot 4) up to date.
#include "cqvusb.h"

#include "device_ref.h"
#include "document_texts.h"
#include "info_file_layout.h"
#include "info_file_reader.h"
#include "info_file_writer.h"
#include "ui_port.h"
#include "unit_queries.h"

#include <optional>
#include <string_view>
#include <strings.h>
#include <vector>

namespace qv70 {

namespace {

std::string DeleteQuestion(const std::string& name) {
    return doc_text::Format(doc_text::kDeleteFile, name);
}

// The row of a slot as the unit panel shows it. An empty or unreadable slot
// is a reset row: the interval and comment of a file that has gone must not
// reach the unit's information file, nor the next file written there.
void TakeSlotRow(WORD slot, const SlotQuery& query) {
    if (slot >= kSlotCount)
        return;
    SlotRow& row = CQVUsb::Context().unitPanel.rows[slot];
    if (query.code == ERROR_SUCCESS) {
        const std::uint32_t size = SizeOfEntry(query.entry);
        row.fileName = DisplayNameOfEntry(query.entry);
        row.size = std::to_string(KilobytesFromBytes(size));
        row.time = std::to_string(SecondsFromBytes(size));
    } else {
        ResetRow(row);
    }
}

} // namespace

bool CQVUsb::RemoveSlotFile(DWORD slot, bool withoutAsking) {
    DeviceRef device;
    if (!device->Open(Context().deviceIndex))
        return false;
    BYTE entry[32] = {};
    const DWORD r = device->GetSlotEntry(WORD(slot), entry);
    if (r == ERROR_FILE_NOT_FOUND)
        return true;
    if (r != ERROR_SUCCESS)
        return false;
    const std::string name = DisplayNameOfEntry(entry);
    if (!withoutAsking) {
        device->Close(); // no question while the unit's handle is held
        if (!AskYesNo(Ui(), DeleteQuestion(name)))
            return false;
        if (!device->Open(Context().deviceIndex))
            return false;
    }
    const DWORD code = device->DeleteFile(name.c_str());
    device->Close();
    return code == ERROR_SUCCESS;
}

bool CQVUsb::DeleteSlotFile(DWORD slot) {
    if (slot >= kSlotCount)
        return false;
    const std::string shown = Context().unitPanel.rows[slot].fileName;
    if (IsEmptySlotName(shown)) {
        ShowMessage(Ui(), std::string(doc_text::kFileDoesNotExist));
        return false;
    }
    if (!AskYesNo(Ui(), DeleteQuestion(shown)))
        return false;
    DWORD code = ERROR_ACCESS_DENIED;
    {
        DeviceRef device;
        if (device->Open(Context().deviceIndex)) {
            // The view may show a stale name (another card, another tab):
            // delete only what the slot really holds.
            BYTE entry[32] = {};
            const DWORD r = device->GetSlotEntry(WORD(slot), entry);
            if (r == ERROR_SUCCESS && strcasecmp(DisplayNameOfEntry(entry).c_str(), shown.c_str()) == 0) {
                WaitCursor wait(Ui());
                code = device->DeleteFile(shown.c_str());
            } else if (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) {
                device->Close();
                ReadSlotEntry(slot);
                ShowMessage(Ui(), std::string(doc_text::kFileDoesNotExist));
                return false;
            }
            device->Close();
        }
    }
    ReadSlotEntry(slot);
    if (code != ERROR_SUCCESS) {
        ShowMessage(Ui(), std::string(doc_text::kError));
        return false;
    }
    RefreshUnitFreeSpace();
    return true;
}

int CQVUsb::DeleteUnitInformationFile() {
    DWORD code = ERROR_NOT_READY;
    {
        DeviceRef device;
        if (device->Open(Context().deviceIndex)) {
            WaitCursor wait(Ui());
            code = device->DeleteFile(kInformationFileName.data());
            device->Close();
        }
    }
    if (code == ERROR_SUCCESS)
        RefreshUnitFreeSpace();
    return 1;
}

bool CQVUsb::WriteUnitInformationFile(bool blank) {
    // A file the unit holds but that could not be read stays as it is: the
    // panel does not know its texts.
    if (!blank && !Context().unitInfoFileRewritable)
        return false;
    // Every slot is queried before the old file goes: a unit that cannot be
    // reached (busy, unplugged) keeps the file it has.
    for (WORD slot = 0; slot <= kInfoFileSlot; ++slot) {
        const std::optional<SlotQuery> query = QuerySlot(slot);
        if (!query)
            return false;
        TakeSlotRow(slot, *query);
    }
    DeleteUnitInformationFile();
    const PanelContent& panel = Context().unitPanel;
    const std::string text =
        blank ? BuildFreshUnitInformationText(panel.model) : BuildUnitInformationText(panel);

    DWORD code;
    {
        DeviceRef device;
        code = device->OpenFileForWrite(Context().deviceIndex, kInformationFileName.data());
        if (code == ERROR_SUCCESS) {
            code = device->WriteFileData(text.data(), DWORD(text.size()));
            if (code == ERROR_SUCCESS) {
                DWORD byteCount = 0;
                code = device->EndWrite(&byteCount);
            }
            device->CloseFile();
        }
    }
    if (code != ERROR_SUCCESS) {
        DeleteUnitInformationFile(); // never a partial or stale file on the unit
        return false;
    }
    Context().unitInfoFileRewritable = true;
    return true;
}

bool CQVUsb::ReadUnitInformationFile() {
    bool& rewritable = Context().unitInfoFileRewritable;
    rewritable = false;
    std::vector<char> buffer;
    {
        DeviceRef device;
        DWORD size = 0;
        const DWORD open = device->OpenFileForRead(Context().deviceIndex, kInformationFileName.data());
        if (open != ERROR_SUCCESS || !device->GetFileSize(&size)) {
            device->CloseFile();
            // Only a slot that is really empty means "no information file";
            // a busy or unplugged unit must not look like one without it.
            const std::optional<SlotQuery> query = QuerySlot(kInfoFileSlot);
            rewritable = query && query->code == ERROR_FILE_NOT_FOUND;
            return rewritable;
        }
        if (size > kInfoFileBufferBytes)
            return false;
        WaitCursor wait(Ui());
        buffer.resize(size);
        if (size > 0 && !device->ReadFileData(buffer.data(), size))
            return false;
        device->CloseFile();
    }
    // Read whole: whatever it held, the panel now stands for it.
    rewritable = true;
    const std::optional<InformationFileContent> content =
        ParseInformationText(std::string_view(buffer.data(), buffer.size()), InfoFileForm::Unit);
    if (!content) {
        ShowMessage(Ui(), std::string(doc_text::kError));
        return false;
    }
    ApplyToUnitPanel(*content, Context().unitPanel);
    return true;
}

} // namespace qv70
