// Small POSIX file helpers shared by the manager's file operations: an owned
// descriptor, whole-buffer reads and writes, and file identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace qv70 {

// Owns one file descriptor; closes it on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    int Release();
    // Closes the descriptor; false when close reported an error (for files
    // written to, that can be the first sign of a failed write).
    bool Reset();

private:
    int m_fd = -1;
};

// Opens an existing file for reading without ever blocking in the open (a
// named pipe would) and only when it is a regular file; -1 with errno set
// (EINVAL for anything but a regular file) otherwise.
UniqueFd OpenRegularFileForReading(const std::string& path);

// True when `path` names a regular file or nothing (or cannot be examined:
// the open that follows reports why).  A device, pipe or folder is false.
bool IsRegularFileOrAbsent(const std::string& path);

// Reads exactly `size` bytes at `offset`, retrying short reads; false on an
// error or when the file ends first.
bool ReadFully(int fd, void* buffer, std::size_t size, off_t offset);
// Writes all `size` bytes at the current position, retrying short writes.
bool WriteFully(int fd, const void* buffer, std::size_t size);

// Device and inode: two paths name the same file exactly when these match.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentityOfPath(const std::string& path);
std::optional<FileIdentity> IdentityOfFd(int fd);

} // namespace qv70

namespace qv70 {

// Copies `size` bytes from `src` at `offset` to the current position of
// `dst`, block by block through `buffer` (`bufferSize` bytes).  Every block
// must be read and written whole: a source that ends early fails the copy.
bool CopyRange(int src, std::uint64_t offset, std::uint64_t size, int dst, char* buffer,
               std::size_t bufferSize);

} // namespace qv70
