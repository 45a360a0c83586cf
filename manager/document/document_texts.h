// The texts the document shows and the fixed values of its dialogs.
#pragma once

#include <string>
#include <string_view>

namespace qv70::doc_text {

constexpr std::string_view kInputProjectName = "Input project name.";
constexpr std::string_view kCreateProjectFile = "Create project file. OK?";
constexpr std::string_view kFileSaved = "File saved.";
constexpr std::string_view kError = "Error";
constexpr std::string_view kFileDoesNotExist = "File does not exist.";
constexpr std::string_view kDeleteFile = "Delete file '%s'. OK?";
constexpr std::string_view kSaveFile = "Save file '%s'?";
constexpr std::string_view kInvalidFile = "Invalid file.";
constexpr std::string_view kFilesDuplicated = "Failed to write. Files duplicated.";
constexpr std::string_view kFailedToWriteData = "Failed to write data.";
// The platform's own question before a save replaces a file.
constexpr std::string_view kReplaceExisting = "%s already exists.\nDo you want to replace it?";

constexpr std::string_view kSaveDialogTitle = "Save file 'QV70.CSV'.";
constexpr std::string_view kInfoFileExt = "CSV";
constexpr std::string_view kInfoFileFilter = "CSV(QV70.CSV)|QV70.CSV||";
constexpr std::string_view kWaveExt = "WAV";
constexpr std::string_view kWavePattern = "*.WAV";
constexpr std::string_view kWaveFilter = "WAV(*.WAV)|*.WAV|ALL(*.*)|*.*||";

constexpr std::string_view kSelectFolderTitle = "Select folder";
// The audition tree's root, and its one item, when no folder is known.
constexpr std::string_view kNoDisk = "(No Disk)";

// The project name that unlocks test mode.
constexpr std::string_view kTestModeProject = "TEST MODE";

// Fills the one "%s" of a message.
std::string Format(std::string_view message, std::string_view value);

} // namespace qv70::doc_text
