#include "replace_file.h"

#include "posix_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qv70 {

namespace {

// Records why (from errno) and returns false; errno is kept for the caller.
bool Fail(std::string* reason, const std::string& what) {
    if (reason)
        *reason = what + ": " + std::strerror(errno);
    return false;
}

// Removes a temporary file without losing the errno of the failure.
void DiscardTemp(const std::string& tempPath) {
    const int saved = errno;
    ::unlink(tempPath.c_str());
    errno = saved;
}

// A new, unused name next to the target; created here so nobody else gets it.
int CreateSiblingTemp(const std::string& path, std::string& tempPath) {
    static thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
        tempPath = path + suffix;
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool WriteAll(int fd, std::string_view bytes) {
    return WriteFully(fd, bytes.data(), bytes.size());
}

bool CopyDescriptor(int from, int to) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!WriteAll(to, std::string_view(buffer, static_cast<size_t>(n))))
            return false;
    }
}

// Fills a new sibling of `path` through `write` and closes it; its name
// comes back in `tempPath`. On failure nothing is left behind.
bool WriteSiblingTemp(const std::string& path, const std::function<bool(int)>& write, std::string& tempPath,
                      std::string* reason) {
    const int fd = CreateSiblingTemp(path, tempPath);
    if (fd < 0)
        return Fail(reason, path);
    const bool written = write(fd) && ::fsync(fd) == 0;
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (written && closed)
        return true;
    if (!written)
        errno = writeErrno;
    Fail(reason, path);
    DiscardTemp(tempPath);
    return false;
}

// Gives the finished temporary file the target's name unless that exists.
// link() never replaces; where the file system has no links, a rename after
// a check is the best there is.
bool MoveIntoPlaceIfAbsent(const std::string& tempPath, const std::string& destination) {
    if (::link(tempPath.c_str(), destination.c_str()) == 0) {
        DiscardTemp(tempPath);
        return true;
    }
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(tempPath.c_str(), destination.c_str()) == 0;
}

} // namespace

bool ReplaceFileContents(const std::string& path, std::string_view bytes, std::string* reason) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return Fail(reason, path);
    }
    std::string tempPath;
    if (!WriteSiblingTemp(
            path, [&](int fd) { return WriteAll(fd, bytes); }, tempPath, reason))
        return false;
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        Fail(reason, path);
        DiscardTemp(tempPath);
        return false;
    }
    return true;
}

bool CopyFileIfAbsent(const std::string& source, const std::string& destination, std::string* reason) {
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return Fail(reason, source);
    struct stat st {};
    const bool regular = ::fstat(from, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular || ::access(destination.c_str(), F_OK) == 0) {
        errno = !regular ? EISDIR : EEXIST;
        Fail(reason, !regular ? source : destination);
        ::close(from);
        return false;
    }
    std::string tempPath;
    const bool copied = WriteSiblingTemp(
        destination, [&](int to) { return CopyDescriptor(from, to); }, tempPath, reason);
    ::close(from);
    if (!copied)
        return false;
    if (!MoveIntoPlaceIfAbsent(tempPath, destination)) {
        Fail(reason, destination);
        DiscardTemp(tempPath);
        return false;
    }
    return true;
}

FileReplacement::FileReplacement(std::string path) : m_path(std::move(path)) {
    m_fd = CreateSiblingTemp(m_path, m_tempPath);
    if (m_fd < 0)
        m_tempPath.clear();
}

FileReplacement::~FileReplacement() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    Discard();
}

bool FileReplacement::Write(const void* data, std::size_t size) {
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    if (!WriteFully(m_fd, data, size))
        return false;
    m_written += size;
    StartWriteBack();
    return true;
}

// Close waits until every byte is on disk; starting the write-back of what
// has piled up while more arrives keeps that wait short for large files.
void FileReplacement::StartWriteBack() {
    constexpr std::size_t kWriteBackRun = std::size_t(4) << 20;
    if (m_written - m_writtenBack < kWriteBackRun)
        return;
    // Only a hint: a failure shows again in Close's flush.
    ::sync_file_range(m_fd, off_t(m_writtenBack), off_t(m_written - m_writtenBack), SYNC_FILE_RANGE_WRITE);
    m_writtenBack = m_written;
}

bool FileReplacement::Close() {
    if (m_fd < 0)
        return false;
    const bool synced = ::fsync(m_fd) == 0;
    const int syncErrno = errno;
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (!synced)
        errno = syncErrno;
    return synced && closed;
}

bool FileReplacement::Commit() {
    if (m_fd >= 0 || m_tempPath.empty() || ::rename(m_tempPath.c_str(), m_path.c_str()) != 0)
        return false;
    m_tempPath.clear();
    return true;
}

void FileReplacement::Discard() {
    if (m_tempPath.empty())
        return;
    DiscardTemp(m_tempPath);
    m_tempPath.clear();
}

} // namespace qv70
