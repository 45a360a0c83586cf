// The stand-in system root: the variable, path mapping and the journal.
#include "system_root.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qv70::win32 {
namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

std::vector<std::string> SplitComponents(std::string_view path) {
    // Both separators split, and empty pieces from doubled or trailing separators are dropped.
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (!IsSeparator(c)) {
            part += c;
            continue;
        }
        if (!part.empty())
            parts.push_back(std::move(part));
        part.clear();
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

// The entry of `folder` whose name equals `name` without regard to case;
// `name` itself when the folder has none (a file still to be looked for).
std::string FindEntry(const std::string& folder, const std::string& name) {
    struct stat st {};
    // An exact match is tried first. Only when it fails is the folder scanned, and then the first
    // entry readdir yields that matches without regard to case wins.
    if (::stat((folder + "/" + name).c_str(), &st) == 0)
        return name;
    DIR* dir = ::opendir(folder.c_str());
    // A missing or unreadable folder keeps name. The host path then does not exist, so every later
    // component is also kept as given.
    if (!dir)
        return name;
    std::string found = name;
    while (const dirent* entry = ::readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// "C:\rest" or "\??\C:\rest" -> "rest"; nullopt for anything else.
std::optional<std::string_view> DriveCRelative(std::string_view path) {
    if (path.size() >= 4 && path.substr(0, 4) == "\\??\\")
        path.remove_prefix(4);
    // Only drive C, in either case, qualifies, and a separator must follow the colon; "C:" alone
    // and "C:rest" are rejected.
    if (path.size() < 3 || (path[0] != 'C' && path[0] != 'c') || path[1] != ':' || !IsSeparator(path[2]))
        return std::nullopt;
    return path.substr(3);
}

} // namespace

std::optional<std::string> SystemRootFolder() {
    // An empty value is treated like an unset one.
    const char* root = std::getenv(kSystemRootVariable);
    if (!root || !*root)
        return std::nullopt;
    return std::string(root);
}

std::string RegistryStoreFile(const std::string& root) {
    return root + "/registry.txt";
}

std::string RegistryLockFile(const std::string& root) {
    return root + "/registry.lock";
}

std::string FileJournalFile(const std::string& root) {
    return root + "/journal.txt";
}

std::optional<std::string> MapPlatformPath(std::string_view platformPath) {
    // The variable is read again on each call, so a change to it takes effect at once.
    const auto root = SystemRootFolder();
    const auto relative = DriveCRelative(platformPath);
    if (!root || !relative)
        return std::nullopt;
    std::string host = *root;
    for (const std::string& part : SplitComponents(*relative)) {
        if (part == "..")
            return std::nullopt;
        if (part == ".")
            continue;
        // Each component is resolved inside the host folder built so far.
        host += "/" + FindEntry(host, part);
    }
    return host;
}

void JournalFileCall(std::string_view call, std::string_view platformPath,
                     const std::optional<std::string>& hostPath, unsigned long error) {
    const auto root = SystemRootFolder();
    if (!root)
        return;
    // Without a root, or when the journal cannot be opened, the call is silently not recorded.
    FILE* journal = std::fopen(FileJournalFile(*root).c_str(), "a");
    if (!journal)
        return;
    // The views are printed with %.*s and their sizes because they need not be null-terminated.
    // The file is opened in append mode and closed on every call.
    std::fprintf(journal, "%.*s\t%.*s\t%s\t%lu\n", int(call.size()), call.data(), int(platformPath.size()),
                 platformPath.data(), hostPath ? hostPath->c_str() : "-", error);
    std::fclose(journal);
}

} // namespace qv70::win32
