// Path helpers of the shell, on path text only.
#include "shell_path.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The path must start with a letter followed by a colon, as in "C:" or "c:foo".
bool IsDrivePath(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

bool IsNetworkPath(std::string_view path) {
    return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

// The root part a path keeps through "..": "C:\", "\\server\share\", "\" or "".
std::string_view RootOf(std::string_view path) {
    if (IsDrivePath(path))
        return path.substr(0, path.size() > 2 && IsSeparator(path[2]) ? 3 : 2);
    if (IsNetworkPath(path)) {
        // The scan goes past two more separators. "\\srv\share\x" gives "\\srv\share\", and
        // "\\srv\share" with no third separator gives the whole text.
        size_t end = 2;
        for (int separators = 0; end < path.size() && separators < 2; ++end)
            if (IsSeparator(path[end]))
                ++separators;
        return path.substr(0, end);
    }
    // A leading separator keeps "\"; a relative path has an empty root.
    return path.substr(0, !path.empty() && IsSeparator(path[0]) ? 1 : 0);
}

// Resolves "." and ".." below the root; the root is written with "\".
std::string Canonical(std::string_view path) {
    const std::string_view root = RootOf(path);
    std::vector<std::string_view> parts;
    std::string_view rest = path.substr(root.size());
    while (!rest.empty()) {
        size_t end = 0;
        // Empty pieces between doubled separators are skipped, so "a\\b" becomes "a\b".
        while (end < rest.size() && !IsSeparator(rest[end]))
            ++end;
        const std::string_view part = rest.substr(0, end);
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        if (part == "..") {
            // A ".." with nothing above it is dropped. "C:\..\a" becomes "C:\a", and a relative
            // "..\a" becomes "a".
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    std::string out(root);
    // Parts below the root are joined with "\" and no trailing separator, so "C:\a\" becomes
    // "C:\a".
    for (size_t i = 0; i < parts.size(); ++i)
        out += std::string(i ? "\\" : "") + std::string(parts[i]);
    return out;
}

std::string Combined(std::string_view dir, std::string_view file) {
    if (IsDrivePath(file) || IsNetworkPath(file))
        return Canonical(file);
    if (!file.empty() && IsSeparator(file[0]))
        return Canonical(std::string(RootOf(dir).substr(0, IsDrivePath(dir) ? 2 : 0)) + std::string(file));
    if (dir.empty())
        return Canonical(file);
    std::string joined(dir);
    // A separator is added only when dir lacks one and there is a file to add.
    if (!IsSeparator(joined.back()) && !file.empty())
        joined += '\\';
    return Canonical(joined + std::string(file));
}

bool Fits(const std::string& text) {
    // The limit is strictly below MAX_PATH to leave room for the terminator, so at most 259
    // characters.
    return text.size() < MAX_PATH;
}

} // namespace

LPSTR WINAPI PathFindFileNameA(LPCSTR path) {
    const char* name = path;
    // name moves only past a separator or colon that is followed by a non-separator. "C:\a\"
    // therefore gives "a\", and a null path returns null.
    for (const char* c = path; c && *c; ++c)
        if ((IsSeparator(*c) || *c == ':') && c[1] && !IsSeparator(c[1]))
            name = c + 1;
    return const_cast<LPSTR>(name);
}

BOOL WINAPI PathRemoveFileSpecA(LPSTR path) {
    if (!path)
        return FALSE;
    const std::string_view text = path;
    const size_t rootLength = RootOf(text).size();
    const size_t cut = text.find_last_of("\\/");
    // A cut inside the root falls back to the root's end. "C:\a" has its cut at 2 and a root of 3,
    // so it keeps "C:\". "C:\" or "\\srv\share\" have nothing to cut and return FALSE.
    const size_t end = (cut == std::string_view::npos || cut < rootLength) ? rootLength : cut;
    if (end >= text.size())
        return FALSE;
    path[end] = '\0';
    return TRUE;
}

LPSTR WINAPI PathCombineA(LPSTR dest, LPCSTR dir, LPCSTR file) {
    if (!dest || (!dir && !file))
        return nullptr;
    const std::string result = Combined(dir ? dir : "", file ? file : "");
    if (!Fits(result))
        return nullptr;
    // The result is fully built in a string before the copy, which is why dest may be the same
    // buffer as dir.
    std::memcpy(dest, result.c_str(), result.size() + 1);
    return dest;
}

BOOL WINAPI PathAppendA(LPSTR path, LPCSTR more) {
    if (!path || !more)
        return FALSE;
    const char* relative = more;
    // A leading "\\" is kept, so a network path replaces path instead of being appended.
    if (!IsNetworkPath(relative))
        while (IsSeparator(*relative))
            ++relative;
    return PathCombineA(path, path, relative) ? TRUE : FALSE;
}

BOOL WINAPI PathRenameExtensionA(LPSTR path, LPCSTR ext) {
    if (!path || !ext)
        return FALSE;
    char* name = PathFindFileNameA(path);
    // The dot is searched only in the file name. "C:\a.b\c" has no extension, so ext is appended.
    char* dot = std::strrchr(name, '.');
    const size_t stem = size_t((dot ? dot : name + std::strlen(name)) - path);
    if (stem + std::strlen(ext) >= MAX_PATH)
        return FALSE;
    std::strcpy(path + stem, ext);
    return TRUE;
}
