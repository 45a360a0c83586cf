/*
 * Places project folders under the user's data home, decides which names may become folder names,
 * and compares folders. CopyProjectWaves uses IsSameFolder to skip copying a folder onto itself.
 * It uses IsPlainFileName to keep each copy inside the two folders, and CopyFileIfAbsent so that
 * no existing file is replaced.
 */
#include "project_folders.h"

#include "replace_file.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace qv70 {

namespace fs = std::filesystem;

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME is taken. When HOME is unset or empty, the result is
    // "./.local/share", relative to the current directory.
    if (xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share";
}

} // namespace

std::string DefaultProjectRoot() {
    return DataHome() + "/QV70/PROJECT";
}

bool PrepareProjectRoot(const std::string& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    // Errors from create_directories are not checked; the directory test decides, so a root that
    // already existed also gives true.
    return fs::is_directory(root, ec);
}

bool IsUsableProjectName(std::string_view name) {
    constexpr std::string_view kForbidden = "\\/:*?\"<>|";
    if (name.empty() || name == "." || name == ".." || name.front() == ' ' || name.back() == ' ' ||
        name.back() == '.')
        return false;
    return std::none_of(name.begin(), name.end(), [&](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
               kForbidden.find(c) != std::string_view::npos;
    });
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool IsSameFolder(const std::string& a, const std::string& b) {
    if (fs::path(a).lexically_normal() == fs::path(b).lexically_normal())
        return true;
    std::error_code ec;
    // equivalent sets ec and gives false when either path does not exist, so two missing folders
    // with different texts are not the same.
    return fs::equivalent(a, b, ec);
}

std::string LastComponent(const std::string& folder) {
    fs::path p = fs::path(folder).lexically_normal();
    // "/a/b/" stays "/a/b/" after normalising and has an empty file name; its parent path "/a/b"
    // gives "b".
    if (!p.has_filename())
        p = p.parent_path();
    return p.filename().string();
}

bool CopyProjectWaves(const std::array<std::string, kSlotCount>& names, const std::string& from,
                      const std::string& to) {
    if (IsSameFolder(from, to))
        return true;
    bool allCarried = true;
    for (const std::string& name : names) {
        if (IsEmptySlotName(name) || !IsPlainFileName(name))
            continue;
        const fs::path target = fs::path(to) / name;
        if (!CopyFileIfAbsent((fs::path(from) / name).string(), target.string())) {
            std::error_code ec;
            // A failed copy still counts as carried when the target exists. Once allCarried is
            // false it stays false, and the remaining names are still tried.
            allCarried = allCarried && fs::exists(target, ec);
        }
    }
    return allCarried;
}

} // namespace qv70
