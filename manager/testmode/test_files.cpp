/*
 * Maps a model to its four test files and finds a file by name in a folder. TestFilesForModel
 * takes the first row of kTestFiles whose model matches. The nullptr row catches every other
 * model, so it has to stay last. FindTestFile tries the exact name first, then scans the folder
 * for a name that is equal apart from case.
 */
#include "test_files.h"

#include "project_folders.h"

#include <string>

namespace qv70 {

namespace {

struct ModelTestFiles {
    const char* model; // nullptr: every other model
    TestFileSet files;
};

constexpr ModelTestFiles kTestFiles[] = {
    {"MC-70QV", {"1KHZ.WAV", "50HZ.WAV", "20KHZ.WAV", "MUTE.WAV"}},
    {"QV-70A", {"1KHZ.WAV", "200HZ.WAV", "10KHZ.WAV", "MUTE.WAV"}},
    {"QV-70R", {"1KHZ.WAV", "20HZ.WAV", "20KHZ-L.WAV", "MUTE.WAV"}},
    {nullptr, {"1KHZ.WAV", "20HZ.WAV", "20KHZ.WAV", "MUTE.WAV"}},
};

// Every name used in kTestFiles, each listed once.
constexpr const char* kAllNames[] = {"1KHZ.WAV",  "20HZ.WAV",  "50HZ.WAV",    "200HZ.WAV",
                                     "10KHZ.WAV", "20KHZ.WAV", "20KHZ-L.WAV", "MUTE.WAV"};

} // namespace

const TestFileSet& TestFilesForModel(std::string_view model) {
    for (const ModelTestFiles& row : kTestFiles)
        if (!row.model || model == row.model)
            return row.files;
    return std::end(kTestFiles)[-1].files;
}

std::span<const char* const> AllTestFileNames() {
    return kAllNames;
}

std::optional<std::filesystem::path> FindTestFile(const std::filesystem::path& folder,
                                                  std::string_view name) {
    // The error_code overloads keep a missing file or folder from throwing. A folder that cannot
    // be listed gives an empty scan and nullopt.
    std::error_code error;
    const std::filesystem::path exact = folder / name;
    if (std::filesystem::is_regular_file(exact, error))
        return exact;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (EqualIgnoringCase(entry.path().filename().string(), name) && entry.is_regular_file(error))
            return entry.path();
    return std::nullopt;
}

} // namespace qv70
