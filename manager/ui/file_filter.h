// The framework's file-dialog filter text ("WAV(*.WAV)|*.WAV|ALL(*.*)|*.*||")
// and the default-extension rule, shared by every UiPort implementation.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qv70 {

struct FileFilter {
    std::string label;                 // "WAV(*.WAV)"
    std::vector<std::string> patterns; // "*.WAV"
};

// Pairs of label and ';'-separated patterns; an empty label ends the list. A
// label without its patterns is dropped.
std::vector<FileFilter> ParseFileFilter(const std::string& filter);

// True when the file name matches the pattern ('*' and '?' wildcards), in any
// letter case, as the platform's dialogs match.
bool MatchesPattern(const std::string& fileName, const std::string& pattern);

// A chosen name without an extension gets ".<defaultExt>"; a name with one
// keeps it.
std::filesystem::path ApplyDefaultExtension(const std::filesystem::path& chosen,
                                            const std::string& defaultExt);

} // namespace qv70
