// Ordinary file calls inside the system root.
#include "file_system.h"

#include "call_result.h"
#include "file_api.h"
#include "live_handles.h"
#include "system_root.h"
#include "winerror.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr long long kEpochDifference = 11644473600LL;

// Each handle CreateFileA gives out for an ordinary file is the address of one of these,
// registered in g_files. The descriptor belongs to it until CloseOrdinaryFile closes it, and
// closing it also drops any flock taken at open.
struct OrdinaryFile {
    int fd;
};

// Holds the matches gathered by FindFirstFileA. next is the index of the entry FindNextFileA
// returns; it is 1 once the first call has handed out entry 0.
struct FindSnapshot {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

// The two registries are separate, so a find handle passed to ReadFile or GetFileSize is refused
// as ERROR_INVALID_HANDLE, and a file handle passed to FindNextFileA is refused the same way.
qv70::win32::LiveHandles<OrdinaryFile> g_files;
qv70::win32::LiveHandles<FindSnapshot> g_finds;

using qv70::win32::FailWithError;
using qv70::win32::SucceedClearingError;

// Any errno not listed becomes ERROR_GEN_FAILURE. EISDIR counts as a denial, like the permission
// errors.
DWORD ErrorOfErrno(int error) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

bool IsReadOnly(const struct stat& st) {
    return !(st.st_mode & S_IWUSR);
}

// A writable regular file yields 0 here and so reports FILE_ATTRIBUTE_NORMAL (0x80). A directory
// without owner write yields 0x10 | 0x01 = 0x11.
DWORD AttributesOf(const struct stat& st) {
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if (IsReadOnly(st))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

FILETIME LastWriteOf(const struct stat& st) {
    return qv70::win32::FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// Whether someone holds the file without sharing (an exclusive open elsewhere).
bool HeldExclusively(const std::string& hostPath) {
    // The probe opens a second descriptor. If it cannot open at all, the file is reported as not
    // held.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A non-blocking shared lock fails only while some descriptor holds LOCK_EX, which
    // OpenOrdinaryFile takes for sharing mode 0. Closing the probe releases its own lock.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// The error of deleting a mapped file, or ERROR_SUCCESS once it is gone.
DWORD DeleteHostFile(const std::string& hostPath) {
    struct stat st {};
    // lstat looks at a link itself rather than its target, so a link to a folder is not refused as
    // a folder.
    if (::lstat(hostPath.c_str(), &st) != 0)
        return ErrorOfErrno(errno);
    // The checks run in order: missing, then folder or read-only, then held, then unlink.
    if (S_ISDIR(st.st_mode) || IsReadOnly(st))
        return ERROR_ACCESS_DENIED;
    if (HeldExclusively(hostPath))
        return ERROR_SHARING_VIOLATION;
    return ::unlink(hostPath.c_str()) == 0 ? ERROR_SUCCESS : ErrorOfErrno(errno);
}

DWORD ChangeHostAttributes(const std::string& hostPath, DWORD attributes) {
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0)
        return ErrorOfErrno(errno);
    // Only the owner-write bit changes, and every other attribute bit is ignored. For example,
    // mode 0644 with READONLY becomes 0444, and without it becomes 0644 | 0200, which is still
    // 0644.
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(S_IWUSR)) : (mode | S_IWUSR);
    return ::chmod(hostPath.c_str(), mode) == 0 ? ERROR_SUCCESS : ErrorOfErrno(errno);
}

// The mapped path when its folder, links resolved, still lies in the root:
// a link inside the root must not carry a change out of it.
std::optional<std::string> InsideRoot(const std::optional<std::string>& host) {
    const auto root = qv70::win32::SystemRootFolder();
    if (!host || !root)
        return std::nullopt;
    // Only the folder is resolved, so a missing final file still passes.
    char* folder = ::realpath(host->substr(0, host->rfind('/')).c_str(), nullptr);
    char* top = ::realpath(root->c_str(), nullptr);
    // The trailing slashes keep a sibling such as /srv/r2 from passing as inside /srv/r.
    // "/srv/r2/" does not begin with "/srv/r/".
    const bool inside = folder && top && (std::string(folder) + "/").rfind(std::string(top) + "/", 0) == 0;
    std::free(folder);
    std::free(top);
    return inside ? host : std::nullopt;
}

// Runs a mutating call on a mapped path and journals it.
BOOL Mutate(std::string_view call, LPCSTR fileName, DWORD (*apply)(const std::string&, DWORD),
            DWORD argument) {
    // A null name fails before anything is journaled.
    if (!fileName)
        return FailWithError(ERROR_INVALID_PARAMETER);
    const auto host = InsideRoot(qv70::win32::MapPlatformPath(fileName));
    // The error stays ERROR_ACCESS_DENIED when there is no root or the path leaves it. Wildcards
    // are refused before apply runs, even for a mapped path.
    DWORD error = ERROR_ACCESS_DENIED;
    if (std::strpbrk(fileName, "*?"))
        error = ERROR_INVALID_NAME;
    else if (host)
        error = apply(*host, argument);
    // Every attempt with a name reaches the journal, refused ones included, with the error that
    // decided it.
    qv70::win32::JournalFileCall(call, fileName, host, error);
    return error == ERROR_SUCCESS ? SucceedClearingError() : FailWithError(error);
}

void SplitTime(long long units, FILETIME* time) {
    // The 64-bit count of 100 ns units is split into two halves. The shift is done on the unsigned
    // value so that the top bit is not sign-extended.
    time->dwLowDateTime = DWORD(units);
    time->dwHighDateTime = DWORD(static_cast<unsigned long long>(units) >> 32);
}

bool FillFindData(const std::string& folder, const char* name, WIN32_FIND_DATAA* data) {
    struct stat st {};
    // A name of MAX_PATH characters or more is skipped, so the strcpy below always fits with its
    // terminator. An entry whose stat fails, such as a broken link, is skipped as well.
    if (std::strlen(name) >= MAX_PATH || ::stat((folder + "/" + name).c_str(), &st) != 0)
        return false;
    *data = WIN32_FIND_DATAA{};
    data->dwFileAttributes = AttributesOf(st);
    // All three times carry the modification time.
    data->ftCreationTime = data->ftLastAccessTime = data->ftLastWriteTime = LastWriteOf(st);
    data->nFileSizeHigh = DWORD(static_cast<unsigned long long>(st.st_size) >> 32);
    data->nFileSizeLow = DWORD(st.st_size);
    std::strcpy(data->cFileName, name);
    return true;
}

std::vector<WIN32_FIND_DATAA> MatchingEntries(const std::string& folder, const std::string& pattern) {
    std::vector<WIN32_FIND_DATAA> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return entries;
    while (const dirent* entry = ::readdir(dir)) {
        WIN32_FIND_DATAA data;
        // FNM_CASEFOLD ignores case, and FNM_NOESCAPE keeps a backslash literal. "." and ".." come
        // from readdir too and match "*". Entries keep readdir's order.
        if (::fnmatch(pattern.c_str(), entry->d_name, FNM_CASEFOLD | FNM_NOESCAPE) == 0 &&
            FillFindData(folder, entry->d_name, &data))
            entries.push_back(data);
    }
    ::closedir(dir);
    return entries;
}

// Reading also takes a host path ("/..."): the folder of a loaded module,
// which lies outside the root, written with the platform's separators.
std::optional<std::string> HostPathForReading(LPCSTR fileName) {
    // A path beginning with '/' bypasses the root mapping. A null name is mapped as an empty path.
    if (!fileName || fileName[0] != '/')
        return qv70::win32::MapPlatformPath(fileName ? fileName : "");
    std::string host = fileName;
    for (char& c : host)
        if (c == '\\')
            c = '/';
    return host;
}

} // namespace

// The Unix time is shifted to 1601 and counted in 100 ns units. Time 0 gives 11644473600 *
// 10000000 = 116444736000000000 units.
FILETIME qv70::win32::FileTimeFromUnix(long long seconds, long nanoseconds) {
    FILETIME time{};
    SplitTime((seconds + kEpochDifference) * 10000000LL + nanoseconds / 100, &time);
    return time;
}

HANDLE qv70::win32::OpenOrdinaryFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                     DWORD disposition) {
    // The path is mapped first, so an unmappable path reports ERROR_PATH_NOT_FOUND even when write
    // access was asked.
    const auto host = HostPathForReading(fileName);
    if (!host) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Any access bit beyond GENERIC_READ, or any disposition other than OPEN_EXISTING, is denied.
    if (desiredAccess & ~DWORD(GENERIC_READ) || disposition != OPEN_EXISTING) {
        SetLastError(ERROR_ACCESS_DENIED); // the stand-in only reads
        return INVALID_HANDLE_VALUE;
    }
    const int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ErrorOfErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    // Sharing that includes write takes no lock. Read-only sharing takes LOCK_SH, and 0 takes
    // LOCK_EX. Two opens with sharing 0 therefore conflict, and the second one fails.
    const int lock = (shareMode & FILE_SHARE_WRITE) ? 0 : (shareMode ? LOCK_SH : LOCK_EX);
    if (lock && ::flock(fd, lock | LOCK_NB) != 0) {
        ::close(fd);
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return g_files.Add(new OrdinaryFile{fd});
}

bool qv70::win32::IsOrdinaryFile(HANDLE handle) {
    return g_files.Find(handle) != nullptr;
}

BOOL qv70::win32::ReadOrdinaryFile(HANDLE file, void* buffer, DWORD length, LPDWORD bytesRead) {
    const OrdinaryFile* open = g_files.Find(file);
    if (!open)
        return FailWithError(ERROR_INVALID_HANDLE);
    DWORD total = 0;
    // The loop keeps reading until the request is full or the file ends, retrying after EINTR. A
    // short count therefore means end of file: a 10-byte file read with length 16 gives TRUE and
    // 10.
    while (total < length) {
        const ssize_t n = ::read(open->fd, static_cast<char*>(buffer) + total, length - total);
        if (n < 0 && errno == EINTR)
            continue;
        // On a read error *bytesRead is left untouched.
        if (n < 0)
            return FailWithError(ERROR_GEN_FAILURE);
        if (n == 0)
            break;
        total += DWORD(n);
    }
    if (bytesRead)
        *bytesRead = total;
    return SucceedClearingError();
}

BOOL qv70::win32::CloseOrdinaryFile(HANDLE file) {
    // Take removes the handle, so a second close fails with ERROR_INVALID_HANDLE.
    OrdinaryFile* open = g_files.Take(file);
    if (!open)
        return FailWithError(ERROR_INVALID_HANDLE);
    ::close(open->fd);
    delete open;
    return SucceedClearingError();
}

DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh) {
    const OrdinaryFile* open = g_files.Find(file);
    struct stat st {};
    if (!open || ::fstat(open->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    if (sizeHigh)
        *sizeHigh = DWORD(static_cast<unsigned long long>(st.st_size) >> 32);
    // The error is cleared on success because a size whose low half is 0xFFFFFFFF equals
    // INVALID_FILE_SIZE. Callers tell the two cases apart only by GetLastError.
    SetLastError(ERROR_SUCCESS);
    return DWORD(st.st_size);
}

BOOL WINAPI GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
    const OrdinaryFile* open = g_files.Find(file);
    struct stat st {};
    if (!open || ::fstat(open->fd, &st) != 0)
        return FailWithError(ERROR_INVALID_HANDLE);
    for (LPFILETIME out : {creation, lastAccess, lastWrite})
        if (out)
            *out = LastWriteOf(st);
    return SucceedClearingError();
}

HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string_view text = pattern;
    // The pattern must contain a separator. A bare "*.inf" has no folder and fails with
    // ERROR_PATH_NOT_FOUND. "C:\WINDOWS\inf\oem*.inf" splits into the folder "C:\WINDOWS\inf" and
    // the pattern "oem*.inf".
    const size_t cut = text.find_last_of("\\/");
    const auto folder =
        cut == std::string_view::npos ? std::nullopt : qv70::win32::MapPlatformPath(text.substr(0, cut));
    if (!folder) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto* snapshot = new FindSnapshot{MatchingEntries(*folder, std::string(text.substr(cut + 1))), 0};
    // A folder that cannot be opened also gives an empty snapshot, and so ERROR_FILE_NOT_FOUND.
    if (snapshot->entries.empty()) {
        delete snapshot;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = snapshot->entries[snapshot->next++];
    SetLastError(ERROR_SUCCESS);
    return g_finds.Add(snapshot);
}

BOOL WINAPI FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
    FindSnapshot* snapshot = g_finds.Find(find);
    // A null data pointer is reported as ERROR_INVALID_HANDLE as well.
    if (!snapshot || !data)
        return FailWithError(ERROR_INVALID_HANDLE);
    // Once the snapshot is exhausted, next stays put, so every further call keeps failing with
    // ERROR_NO_MORE_FILES.
    if (snapshot->next >= snapshot->entries.size())
        return FailWithError(ERROR_NO_MORE_FILES);
    *data = snapshot->entries[snapshot->next++];
    return SucceedClearingError();
}

BOOL WINAPI FindClose(HANDLE find) {
    FindSnapshot* snapshot = g_finds.Take(find);
    if (!snapshot)
        return FailWithError(ERROR_INVALID_HANDLE);
    delete snapshot;
    return SucceedClearingError();
}

DWORD WINAPI GetFileAttributesA(LPCSTR fileName) {
    // Only MapPlatformPath is applied here, without the folder check that the mutating calls make
    // through InsideRoot.
    const auto host = fileName ? qv70::win32::MapPlatformPath(fileName) : std::nullopt;
    struct stat st {};
    if (!host || ::stat(host->c_str(), &st) != 0) {
        SetLastError(host ? ErrorOfErrno(errno) : ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    SetLastError(ERROR_SUCCESS);
    return AttributesOf(st);
}

BOOL WINAPI SetFileAttributesA(LPCSTR fileName, DWORD attributes) {
    return Mutate("SetFileAttributesA", fileName, &ChangeHostAttributes, attributes);
}

BOOL WINAPI DeleteFileA(LPCSTR fileName) {
    return Mutate(
        "DeleteFileA", fileName, [](const std::string& host, DWORD) { return DeleteHostFile(host); }, 0);
}

DWORD WINAPI GetWindowsDirectoryA(LPSTR buffer, DWORD size) {
    if (!qv70::win32::SystemRootFolder()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    const DWORD length = DWORD(std::strlen(qv70::win32::kWindowsDirectory));
    // When the buffer is too small, the size needed is returned without touching the last error.
    // For a 10-character folder, a size of 10 returns 11, and a size of 11 copies 11 bytes and
    // returns 10.
    if (!buffer || size <= length)
        return length + 1; // the size needed, terminator included
    std::memcpy(buffer, qv70::win32::kWindowsDirectory, length + 1);
    SetLastError(ERROR_SUCCESS);
    return length;
}
