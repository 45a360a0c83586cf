#include "file_copy.h"

#include "posix_file.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv70 {

namespace {

// A copy moves in blocks of at most this size, through one buffer (the size
// the wave tools move sample data in).
constexpr std::size_t kCopyBlockBytes = 262144;

UniqueFd OpenForReplacing(const std::string& path) {
    return UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
}

// The read-only attribute's counterpart: our own file without write permission.
bool MakeWritable(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & S_IWUSR) != 0)
        return false;
    return chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

} // namespace

bool CopyFileReplacing(const std::string& source, const std::string& destination) {
    UniqueFd src = OpenRegularFileForReading(source);
    struct stat st {};
    if (!src.IsOpen() || fstat(src.Get(), &st) != 0)
        return false;
    // Compared by identity, not by spelling: on a case-sensitive file system
    // two spellings that differ in case are two files.
    if (IdentityOfPath(destination) == IdentityOfFd(src.Get()))
        return true;
    if (!IsRegularFileOrAbsent(destination))
        return false; // never truncate a device or block on a pipe
    UniqueFd dst = OpenForReplacing(destination);
    if (!dst.IsOpen() && errno == EACCES && MakeWritable(destination))
        dst = OpenForReplacing(destination);
    if (!dst.IsOpen())
        return false;
    std::vector<char> buffer(kCopyBlockBytes);
    const bool ok =
        CopyRange(src.Get(), 0, std::uint64_t(st.st_size), dst.Get(), buffer.data(), buffer.size());
    if (dst.Reset() && ok)
        return true;
    unlink(destination.c_str());
    return false;
}

std::uint32_t GetFileSizeBytes(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::uint32_t>(st.st_size);
}

} // namespace qv70
