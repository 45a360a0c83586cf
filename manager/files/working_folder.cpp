#include "working_folder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv70 {

namespace {

constexpr mode_t kPrivateMode = 0700;

// Registered entries are either a copy or the sub-folder made for it.
constexpr char kFolderMark = '/';

std::string SubFolderPrefix(pid_t pid) {
    return std::to_string(pid) + "-";
}

// Sub-folders are named "<pid>-XXXXXX" after the process that made them.
// Those of this process and of processes that have ended are ours to remove;
// another running qv70 or manager keeps its own.
bool IsRemovableSubFolder(const char* name) {
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(name, &end, 10);
    if (end == name || *end != '-' || errno != 0 || pid <= 0)
        return false;
    if (pid == getpid())
        return true;
    return kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Deletes every entry of the open folder `dirFd` that is not a folder; with
// `subFolders`, also empties and removes the removable sub-folders (one level).
void EmptyFolder(int dirFd, bool subFolders) {
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return;
    }
    while (const dirent* e = readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            unlinkat(dirfd(dir), e->d_name, 0);
            continue;
        }
        if (!subFolders || !IsRemovableSubFolder(e->d_name))
            continue;
        const int subFd = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (subFd >= 0)
            EmptyFolder(subFd, false);
        unlinkat(dirfd(dir), e->d_name, AT_REMOVEDIR);
    }
    closedir(dir);
}

} // namespace

std::string UserTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return (tmp && *tmp) ? tmp : "/tmp";
}

WorkingFolder::WorkingFolder(std::string tempRoot)
    : m_path((tempRoot.empty() ? UserTempFolder() : std::move(tempRoot)) + "/" + kFolderName) {}

WorkingFolder::~WorkingFolder() {
    RemoveFolder();
}

bool WorkingFolder::Prepare() {
    if (mkdir(m_path.c_str(), kPrivateMode) != 0 && errno != EEXIST)
        return false;
    // O_NOFOLLOW: a symbolic link planted under our name is refused, not followed.
    const int fd = open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool safe = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    // Ours but too open (an older run, another umask): close it to others.
    if (safe && (st.st_mode & 077) != 0)
        safe = fchmod(fd, kPrivateMode) == 0;
    close(fd);
    m_prepared = safe;
    return safe;
}

std::optional<std::string> WorkingFolder::MakeCopyPath(std::string_view fileName) {
    if (!IsPlainFileName(fileName))
        return std::nullopt;
    if (!m_prepared && !Prepare())
        return std::nullopt;
    std::string sub = m_path + "/" + SubFolderPrefix(getpid()) + "XXXXXX";
    if (!mkdtemp(sub.data())) // mode 0700, a name no one else holds
        return std::nullopt;
    std::string path = sub + "/" + std::string(fileName);
    m_registered.push_back(path);
    m_registered.push_back(sub + kFolderMark);
    return path;
}

void WorkingFolder::DeleteRegisteredFiles() {
    std::vector<std::string> paths;
    paths.swap(m_registered);
    for (std::string& p : paths) {
        if (!p.empty() && p.back() == kFolderMark) {
            p.pop_back();
            rmdir(p.c_str());
        } else {
            unlink(p.c_str());
        }
    }
}

void WorkingFolder::RemoveFolder() {
    m_registered.clear();
    if (!m_prepared)
        return;
    m_prepared = false;
    const int fd = open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    EmptyFolder(fd, true);
    rmdir(m_path.c_str());
}

} // namespace qv70
