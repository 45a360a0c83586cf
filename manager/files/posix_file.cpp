/*
 * Thin wrappers over POSIX calls. UniqueFd owns one descriptor, and the open helper refuses
 * anything but a regular file. ReadFully and WriteFully loop over short transfers and EINTR, and
 * CopyRange chains them block by block through a caller's buffer. The identity helpers compare
 * files by device and inode.
 */
#include "posix_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv70 {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this guard, Reset would close the descriptor before Release could hand it over.
    if (this != &other) {
        Reset();
        m_fd = other.Release();
    }
    return *this;
}

int UniqueFd::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

bool UniqueFd::Reset() {
    if (m_fd < 0)
        return true;
    const int rc = close(m_fd);
    // Cleared whatever close reports, so the destructor never closes the same number a second
    // time.
    m_fd = -1;
    return rc == 0;
}

UniqueFd OpenRegularFileForReading(const std::string& path) {
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.IsOpen())
        return fd;
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0)
        return UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return UniqueFd();
    }
    return fd;
}

bool IsRegularFileOrAbsent(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return true;
    return S_ISREG(st.st_mode);
}

bool ReadFully(int fd, void* buffer, std::size_t size, off_t offset) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        // pread leaves the file position alone, so the offset is advanced here by hand.
        const ssize_t n = pread(fd, p, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before size bytes were read.
        if (n <= 0)
            return false;
        p += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteFully(int fd, const void* buffer, std::size_t size) {
    const auto* p = static_cast<const char*>(buffer);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so ENOSPC gives the caller a reason.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

std::optional<FileIdentity> IdentityOfFd(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

} // namespace qv70

namespace qv70 {

bool CopyRange(int src, std::uint64_t offset, std::uint64_t size, int dst, char* buffer,
               std::size_t bufferSize) {
    while (size > 0) {
        // With size 600000 and a 262144-byte buffer, the blocks are 262144, 262144 and 75712.
        const std::size_t block = size < bufferSize ? std::size_t(size) : bufferSize;
        if (!ReadFully(src, buffer, block, off_t(offset)) || !WriteFully(dst, buffer, block))
            return false;
        offset += block;
        size -= block;
    }
    return true;
}

} // namespace qv70
