// Whole projects: the backup of a unit's files into a project folder and the
// transfer of a project folder onto a freshly formatted card.  The command
// line works on bare folders, the main view on the document; both run the
// same copy loops below and differ only in what follows each slot.
#include "cqvusb.h"

#include "device_ref.h"
#include "device_texts.h"
#include "document_texts.h"
#include "document_view.h"
#include "info_file_layout.h"
#include "info_file_reader.h"
#include "info_file_writer.h"
#include "qv70man_doc.h"
#include "replace_file.h"
#include "ui_port.h"
#include "unit_queries.h"
#include "working_folder.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <strings.h>
#include <vector>

namespace qv70 {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- backup

enum class BackupStep { Next, Stop, Failed };

// What the backup does with a slot after its query.
BackupStep BackupStepFor(DWORD r) {
    switch (r) {
    case ERROR_SUCCESS:
        return BackupStep::Next;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_BUSY:
        return BackupStep::Next; // nothing to copy
    case ERROR_BAD_ARGUMENTS:
        return BackupStep::Stop;
    default:
        return BackupStep::Failed;
    }
}

enum class CopyResult { Done, Failed, Cancelled };

// Called after each file copied: slot, the file's name and its size.
using AfterCopy = std::function<void(WORD slot, const std::string& name, std::uint32_t bytes)>;

struct CopiedFile {
    std::string name;
    std::uint32_t bytes;
};
using CopiedFiles = std::array<std::optional<CopiedFile>, kSlotCount>;

bool RowNames(const SlotRow& row, const std::optional<CopiedFile>& file) {
    if (!file)
        return IsEmptySlotName(row.fileName);
    return strcasecmp(row.fileName.c_str(), file->name.c_str()) == 0;
}

// The unit's information file may name other files than its slots hold (a
// write cut off between its file and the information file's update, or the
// program killed there). A project is written back by what its information
// file names, so the copy must name exactly the files copied beside it, or
// writing the project back would drop some of them without a word. Rows that
// agree are kept as they are; a file the copy cannot read is left alone.
bool MatchInformationFileToCopies(const std::string& path, const CopiedFiles& copied) {
    InformationFileContent content;
    if (ReadInformationFile(path, InfoFileForm::Unit, content) != InfoReadStatus::Ok)
        return true;
    PanelContent panel;
    ApplyToProgrammingPanel(content, panel);
    bool agrees = true;
    for (size_t slot = 0; slot < kSlotCount; ++slot) {
        if (RowNames(panel.rows[slot], copied[slot]))
            continue;
        agrees = false;
        SlotRow row;
        if (const auto& file = copied[slot]) {
            row.fileName = file->name;
            row.size = std::to_string(KilobytesFromBytes(file->bytes));
            row.time = std::to_string(SecondsFromBytes(file->bytes));
        }
        panel.rows[slot] = row;
    }
    return agrees || ReplaceFileContents(path, BuildPcInformationText(panel));
}

// Copies the unit's slot files and information file into `folder`.
CopyResult CopyUnitFilesToFolder(const std::string& folder, const AfterCopy& afterCopy) {
    auto window = CQVUsb::Ui().OpenProgress();
    CopiedFiles copied;
    for (WORD slot = 0; slot <= kInfoFileSlot; ++slot) {
        BYTE entry[32] = {};
        DWORD r;
        {
            DeviceRef device;
            if (!device->Open(CQVUsb::Context().deviceIndex))
                return CopyResult::Failed; // a backup that stops half way is a failed one
            r = device->GetSlotEntry(slot, entry);
            device->Close();
        }
        const BackupStep step = BackupStepFor(r);
        if (step == BackupStep::Stop)
            return CopyResult::Done;
        if (step == BackupStep::Failed)
            return CopyResult::Failed;
        if (r != ERROR_SUCCESS)
            continue;
        // The name comes from the card: it must never lead outside the folder.
        const std::string name = DisplayNameOfEntry(entry);
        const std::optional<std::string> target = UnitFilePathIn(folder, name);
        if (!target)
            return CopyResult::Failed;
        if (!CQVUsb::CopyFileFromUnit(*window, name, *target))
            return window->IsCancelled() ? CopyResult::Cancelled : CopyResult::Failed;
        if (slot < kSlotCount)
            copied[slot] = CopiedFile{name, SizeOfEntry(entry)};
        else if (!MatchInformationFileToCopies(*target, copied))
            return CopyResult::Failed;
        if (afterCopy)
            afterCopy(slot, name, SizeOfEntry(entry));
    }
    return CopyResult::Done;
}

bool BackupToFolder(const std::string& folder, const AfterCopy& afterCopy) {
    const CopyResult result = CopyUnitFilesToFolder(folder, afterCopy);
    TouchUnitStatus();
    if (result == CopyResult::Failed)
        ShowMessage(CQVUsb::Ui(), std::string(device_text::kFailedToSave), MessageIcon::Stop);
    return result == CopyResult::Done;
}

// ---------------------------------------------------------- project write

struct ProjectFile {
    WORD slot;
    std::string path;
};

struct ProjectCheck {
    std::string message; // empty: every file can be written
    MessageIcon icon = MessageIcon::Information;
    std::vector<ProjectFile> files;
};

ProjectCheck Refused(std::string message, MessageIcon icon = MessageIcon::Information) {
    return {std::move(message), icon, {}};
}

// Every file the project in `folder` names, checked before the card is
// touched: each must exist, pass its slot's rule and differ in name from the
// others; the refusal carries the message of the first that does not.
ProjectCheck CheckProjectFiles(const std::string& folder) {
    const std::string infoPath = (fs::path(folder) / kInformationFileName).string();
    InformationFileContent content;
    switch (ReadInformationFile(infoPath, InfoFileForm::Pc, content)) {
    case InfoReadStatus::Ok:
        break;
    case InfoReadStatus::CannotOpen:
        return Refused(CQVUsb::WriteResultMessage(ERROR_OPEN_FAILED, infoPath));
    case InfoReadStatus::NotAnInformationFile:
        return Refused(CQVUsb::WriteResultMessage(ERROR_FILE_CORRUPT, infoPath));
    }
    ProjectCheck check;
    for (WORD slot = 0; slot < kSlotCount; ++slot) {
        const std::string& name = content.rows[slot].fileName;
        if (IsEmptySlotName(name))
            continue;
        if (!IsPlainFileName(name))
            return Refused(CQVUsb::WriteResultMessage(ERROR_FILE_CORRUPT, name));
        for (const ProjectFile& other : check.files)
            if (strcasecmp(fs::path(other.path).filename().c_str(), name.c_str()) == 0)
                return Refused(std::string(doc_text::kFilesDuplicated), MessageIcon::Stop);
        const std::string path = (fs::path(folder) / name).string();
        std::error_code error;
        if (!fs::is_regular_file(path, error))
            return Refused(CQVUsb::WriteResultMessage(ERROR_OPEN_FAILED, path));
        std::string checked = path;
        if (CQVUsb::CheckFileForSlot(checked, slot) != ERROR_SUCCESS)
            return Refused(CQVUsb::WriteResultMessage(ERROR_FILE_CORRUPT, path));
        check.files.push_back({slot, path});
    }
    check.files.push_back({kInfoFileSlot, infoPath});
    return check;
}

// Called after each slot, written or skipped, up to the first failure.
using AfterSlot = std::function<void(WORD slot)>;

// Checks the project, formats the card, then writes the files in slot order.
bool WriteProjectFolder(const std::string& folder, const std::function<void()>& prepare,
                        const AfterSlot& afterSlot) {
    const ProjectCheck check = CheckProjectFiles(folder);
    if (!check.message.empty()) {
        ShowMessage(CQVUsb::Ui(), check.message, check.icon);
        return false;
    }
    bool cancelled = false;
    if (!CQVUsb::FormatMedia(&cancelled)) {
        if (!cancelled)
            ShowMessage(CQVUsb::Ui(), std::string(device_text::kFailedToSave), MessageIcon::Stop);
        return false;
    }
    if (prepare)
        prepare();
    DWORD code = ERROR_SUCCESS;
    {
        auto window = CQVUsb::Ui().OpenProgress();
        WaitCursor wait(CQVUsb::Ui());
        auto next = check.files.begin();
        for (WORD slot = 0; slot <= kInfoFileSlot && code == ERROR_SUCCESS; ++slot) {
            if (next != check.files.end() && next->slot == slot) {
                window->SetStatusText(std::string(device_text::kWritingStatus) +
                                      fs::path(next->path).filename().string());
                window->SetRange(0, 100);
                code = HddToEv(next->path.c_str(), slot, *window, true);
                ++next;
                if (code != ERROR_SUCCESS)
                    break;
            }
            if (afterSlot)
                afterSlot(slot);
        }
    }
    CQVUsb::RefreshUnitFreeSpace();
    if (code == ERROR_SUCCESS) {
        ShowMessage(CQVUsb::Ui(), std::string(doc_text::kFileSaved));
        return true;
    }
    if (code != ERROR_CANCELLED)
        ShowMessage(CQVUsb::Ui(), std::string(device_text::kFailedToSave), MessageIcon::Stop);
    return false;
}

void CopyProjectTexts(const PanelContent& from, PanelContent& to) {
    to.projectName = from.projectName;
    to.creator = from.creator;
    to.explanation = from.explanation;
}

} // namespace

bool CQVUsb::BackupUnitToFolder(const std::string& folder) {
    if (!AskYesNo(Ui(), std::string(device_text::kBackupQuestion), MessageIcon::Question))
        return false;
    return BackupToFolder(folder, nullptr);
}

void CQVUsb::BackupUnitToPc(CQV70manV2Doc& document) {
    PanelContent& unit = Context().unitPanel;
    PanelContent& programming = document.View().ProgrammingPanel();
    if (!unit.projectName.empty()) {
        programming.projectName = unit.projectName;
    } else {
        unit.projectName = programming.projectName;
        WriteUnitInformationFile(false);
    }
    if (programming.projectName.empty()) {
        ShowMessage(Ui(), std::string(doc_text::kInputProjectName));
        return;
    }
    if (!AskYesNo(Ui(), std::string(device_text::kBackupQuestion), MessageIcon::Question) ||
        !document.SaveInformationFile(true))
        return;
    ResetPanelTexts(programming);
    BackupToFolder(document.ProjectFolder(), [&](WORD slot, const std::string& name, std::uint32_t bytes) {
        if (slot == kInfoFileSlot) {
            CopyProjectTexts(unit, programming);
            return;
        }
        // The unit row as it is now: name and size from the card itself.
        SlotRow& row = programming.rows[slot];
        row = unit.rows[slot];
        row.fileName = name;
        row.size = std::to_string(KilobytesFromBytes(bytes));
        row.time = std::to_string(SecondsFromBytes(bytes));
    });
}

bool CQVUsb::WriteFolderToUnit(const std::string& folder) {
    if (!AskYesNo(Ui(), std::string(device_text::kFormatToWrite)))
        return false;
    return WriteProjectFolder(folder, nullptr, nullptr);
}

void CQVUsb::WriteProjectToUnit(CQV70manV2Doc& document) {
    if (!AskYesNo(Ui(), std::string(device_text::kFormatToWrite)) || !document.SaveInformationFile(true))
        return;
    PanelContent& unit = Context().unitPanel;
    const PanelContent& programming = document.View().ProgrammingPanel();
    WriteProjectFolder(
        document.ProjectFolder(), [&] { ResetPanelTexts(unit); },
        [&](WORD slot) {
            if (slot == kInfoFileSlot)
                CopyProjectTexts(programming, unit);
            else
                unit.rows[slot] = programming.rows[slot];
        });
}

} // namespace qv70
