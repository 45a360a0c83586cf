// The bench tests' test files: four per model, one for each sound slot. They
// are the operator's own files, found in a folder (the project's, or the one
// qv70 is given); the program never makes them.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace qv70 {

inline constexpr size_t kTestFileCount = 4;
using TestFileSet = std::array<const char*, kTestFileCount>;

// The files for slots 0 to 3 of a model (its exact model text); every model
// without a row of its own gets the last row's.
const TestFileSet& TestFilesForModel(std::string_view model);
// Every name any model uses, each once.
std::span<const char* const> AllTestFileNames();

// `folder`/`name`, else the one file of `folder` whose name matches without
// regard to case (the platform finds files that way); nullopt when none.
std::optional<std::filesystem::path> FindTestFile(const std::filesystem::path& folder, std::string_view name);

// The subfolder of the test files' folder that takes the copies read back.
inline constexpr char kReadBackFolder[] = "readfile";

} // namespace qv70
