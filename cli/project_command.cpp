// qv70 backup DIR, qv70 restore DIR: a unit's files into a project folder,
// and a project folder onto a freshly formatted card.
#include "device_texts.h"
#include "unit_session.h"

#include <filesystem>
#include <memory>

namespace qv70::cli {

namespace {

// Folder creation errors are ignored; the is_directory test afterwards decides, covering an
// existing folder and a failed creation alike.
void RunBackup(const std::string& folder) {
    UnitSession session;
    session.Connect();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder, error))
        Fail(std::string(device_text::kFailedToSave));
    // The backup call reports its own reason, so Fail is given no message.
    if (!CQVUsb::BackupUnitToFolder(folder))
        Fail();
}

void RunRestore(const std::string& folder) {
    UnitSession session;
    session.Connect();
    if (!CQVUsb::WriteFolderToUnit(folder))
        Fail();
}

} // namespace

void SetupProjectCommands(CLI::App& app) {
    // Shared strings captured by the callbacks keep the bound DIR values alive after setup
    // returns.
    auto backupDir = std::make_shared<std::string>();
    CLI::App* backup = app.add_subcommand("backup", "Copy the unit's files into a project folder");
    backup->add_option("DIR", *backupDir, "Project folder (made when missing)")->required();
    BindCommand(*backup, kFlagUnit | kFlagYes, [backupDir] { RunBackup(*backupDir); });

    auto restoreDir = std::make_shared<std::string>();
    CLI::App* restore = app.add_subcommand("restore", "Format the card and write a project folder onto it");
    restore->add_option("DIR", *restoreDir, "Project folder with QV70.CSV")
        ->required()
        ->check(CLI::ExistingDirectory);
    BindCommand(*restore, kFlagUnit | kFlagYes, [restoreDir] { RunRestore(*restoreDir); });
}

} // namespace qv70::cli
