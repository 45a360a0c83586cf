// Our own test files for the bench tests: the tones and the silence that the
// memory test writes and the tone test plays, synthesized with sox in the
// format the unit plays.
#pragma once

#include <string>

namespace qv70::cli {

// The variable that names the test files' folder for `qv70 test memory`.
inline constexpr const char kTestFilesVariable[] = "QV70_TEST_FILES";

// Writes every test file into `folder` (created when missing); false with
// `error` set when one could not be made. Existing files are replaced.
bool MakeTestFiles(const std::string& folder, std::string& error);

} // namespace qv70::cli
