// Whole projects: the backup of a unit's files into a project folder and the
// transfer of a project folder onto a freshly formatted card.
#include "cqvusb.h"

#include "device_ref.h"
#include "info_file_reader.h"
#include "ui_port.h"
#include "working_folder.h"

#include <filesystem>
#include <strings.h>
#include <vector>

namespace qv70 {

namespace {

UiPort& Ui() {
    return *CQVUsb::Context().ui;
}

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

// The unit is asked once more for its status after a backup, so a unit left
// mid-transfer settles.
void TouchUnitStatus() {
    DeviceRef device;
    if (device->Open(CQVUsb::Context().deviceIndex)) {
        device->GetStatus();
        device->Close();
    }
}

struct ProjectFile {
    WORD slot;
    std::string path;
};

// Every file the project names, checked before the card is touched: it must
// exist, pass the slot's rule, and differ in name from the others.  Empty
// when the project cannot be written.
std::optional<std::vector<ProjectFile>> CheckProjectFiles(const std::string& folder) {
    const std::filesystem::path infoPath = std::filesystem::path(folder) / kUnitInfoFileName;
    InformationFileContent content;
    if (ReadInformationFile(infoPath.string(), InfoFileForm::Pc, content) != InfoReadStatus::Ok)
        return std::nullopt;
    std::vector<ProjectFile> files;
    for (WORD slot = 0; slot < kSlotCount; ++slot) {
        const std::string& name = content.rows[slot].fileName;
        if (IsEmptySlotName(name))
            continue;
        for (const ProjectFile& other : files)
            if (strcasecmp(std::filesystem::path(other.path).filename().c_str(), name.c_str()) == 0)
                return std::nullopt;
        std::string path = (std::filesystem::path(folder) / name).string();
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error) ||
            CQVUsb::CheckFileForSlot(path, slot) != ERROR_SUCCESS)
            return std::nullopt;
        files.push_back({slot, (std::filesystem::path(folder) / name).string()});
    }
    files.push_back({kInfoFileSlot, infoPath.string()});
    return files;
}

} // namespace

bool CQVUsb::BackupUnitToFolder(const std::string& folder) {
    if (!AskYesNo(Ui(), "Create Sonorelay's memory backup file. OK?", MessageIcon::Question))
        return false;
    bool failed = false;
    bool cancelled = false;
    {
        auto window = Ui().OpenProgress();
        for (WORD slot = 0; slot <= kInfoFileSlot && !failed; ++slot) {
            BYTE entry[32] = {};
            DWORD r;
            {
                DeviceRef device;
                if (!device->Open(Context().deviceIndex)) {
                    failed = true; // a backup that stops half way is a failed one
                    break;
                }
                r = device->GetSlotEntry(slot, entry);
                device->Close();
            }
            const BackupStep step = BackupStepFor(r);
            if (step == BackupStep::Stop)
                break;
            if (step == BackupStep::Failed) {
                failed = true;
                break;
            }
            if (r != ERROR_SUCCESS)
                continue;
            // The name comes from the card: it must never lead outside the folder.
            const std::string name = DisplayNameOfEntry(entry);
            if (!IsSafeUnitFileName(name)) {
                failed = true;
                break;
            }
            const std::string target = (std::filesystem::path(folder) / name).string();
            if (!CopyFileFromUnit(*window, name, target)) {
                cancelled = window->IsCancelled();
                failed = true;
            }
        }
    }
    TouchUnitStatus();
    if (failed && !cancelled)
        ShowMessage(Ui(), "Failed to save.", MessageIcon::Stop);
    return !failed;
}

bool CQVUsb::WriteFolderToUnit(const std::string& folder) {
    if (!AskYesNo(Ui(), "Format Sonorelay to write files. OK?"))
        return false;
    const std::optional<std::vector<ProjectFile>> files = CheckProjectFiles(folder);
    if (!files) {
        ShowMessage(Ui(), "Invalid file.", MessageIcon::Information);
        return false;
    }
    bool cancelled = false;
    if (!FormatMedia(&cancelled)) {
        if (!cancelled)
            ShowMessage(Ui(), "Failed to save.", MessageIcon::Stop);
        return false;
    }
    DWORD code = ERROR_SUCCESS;
    {
        auto window = Ui().OpenProgress();
        WaitCursor wait(Ui());
        for (const ProjectFile& file : *files) {
            window->SetStatusText("Writing " + std::filesystem::path(file.path).filename().string());
            window->SetRange(0, 100);
            code = HddToEv(file.path.c_str(), file.slot, *window, true);
            if (code != ERROR_SUCCESS)
                break;
        }
    }
    RefreshUnitFreeSpace();
    if (code == ERROR_SUCCESS) {
        ShowMessage(Ui(), "File saved.");
        return true;
    }
    if (code != ERROR_CANCELLED)
        ShowMessage(Ui(), "Failed to save.", MessageIcon::Stop);
    return false;
}

} // namespace qv70
