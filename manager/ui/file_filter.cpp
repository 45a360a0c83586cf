/*
 * Parses the framework's '|'-separated filter text into labelled pattern lists, matches file names
 * against '*' and '?' patterns in any letter case, and adds a default extension to chosen names
 * that have none.
 */
#include "file_filter.h"

#include <cctype>

namespace qv70 {

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        // Empty pieces are kept, so "a||b" gives "a", "", "b" and a trailing separator gives a
        // final empty piece.
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

bool SameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

bool Match(const char* name, const char* pattern) {
    for (; *pattern != '\0'; ++pattern, ++name) {
        if (*pattern == '*') {
            // A star tries every suffix of the name, the empty one last, by matching the rest of
            // the pattern against it; e.g. "*.WAV" against "x.wav" fails at "x.wav" and succeeds
            // at ".wav".
            for (const char* rest = name;; ++rest) {
                if (Match(rest, pattern + 1))
                    return true;
                if (*rest == '\0')
                    return false;
            }
        }
        if (*name == '\0' || (*pattern != '?' && !SameLetter(*name, *pattern)))
            return false;
    }
    return *name == '\0';
}

} // namespace

std::vector<FileFilter> ParseFileFilter(const std::string& filter) {
    std::vector<FileFilter> filters;
    const std::vector<std::string> parts = Split(filter, '|');
    // "WAV(*.WAV)|*.WAV|ALL(*.*)|*.*||" splits into six parts; pairs at 0 and 2 give two filters,
    // and the empty label at 4 ends the loop.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty())
            break;
        FileFilter entry{parts[i], {}};
        for (const std::string& pattern : Split(parts[i + 1], ';'))
            if (!pattern.empty())
                entry.patterns.push_back(pattern);
        if (!entry.patterns.empty())
            filters.push_back(std::move(entry));
    }
    return filters;
}

bool MatchesPattern(const std::string& fileName, const std::string& pattern) {
    if (pattern == "*.*")
        return true; // the platform's "all files", names without a dot included
    return Match(fileName.c_str(), pattern.c_str());
}

std::filesystem::path ApplyDefaultExtension(const std::filesystem::path& chosen,
                                            const std::string& defaultExt) {
    if (defaultExt.empty() || chosen.has_extension() || chosen.filename().empty())
        return chosen;
    std::filesystem::path result = chosen;
    result += "." + defaultExt;
    return result;
}

} // namespace qv70
