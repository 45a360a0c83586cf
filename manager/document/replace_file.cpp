/*
 * Replaces a file's contents so that readers see either the old file or the new one. The bytes go
 * to a freshly created sibling with a random suffix, are flushed to disk, and then the sibling is
 * renamed over the target. Fail turns errno into the optional reason text. Any failure after the
 * sibling exists unlinks it.
 */
#include "replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qv70 {

namespace {

bool Fail(std::string* reason, const std::string& what) {
    if (reason)
        *reason = what + ": " + std::strerror(errno);
    return false;
}

// A new, unused name next to the target; created here so nobody else gets it.
int CreateSiblingTemp(const std::string& path, std::string& tempPath) {
    // Seeded once per thread, so concurrent savers draw independent suffixes.
    static thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        // The suffix is 13 characters, for example ".0000beef.tmp", and fits the 16-byte buffer
        // with its terminator.
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
        tempPath = path + suffix;
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name clash is retried; any other error ends the search at once.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

bool ReplaceFileContents(const std::string& path, std::string_view bytes, std::string* reason) {
    struct stat st {};
    // A folder can never be renamed over, so it is refused early with EISDIR.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return Fail(reason, path);
    }
    std::string tempPath;
    const int fd = CreateSiblingTemp(path, tempPath);
    if (fd < 0)
        return Fail(reason, path);
    // The fsync comes before the rename so the new name never points at unflushed data.
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // Saved because close may overwrite errno with its own result.
    const int savedErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        errno = written ? errno : savedErrno;
        const bool result = Fail(reason, path);
        ::unlink(tempPath.c_str());
        return result;
    }
    // The sibling sits in the same folder and so on the same file system, which lets rename swap
    // it in as one step.
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        const bool result = Fail(reason, path);
        ::unlink(tempPath.c_str());
        return result;
    }
    return true;
}

} // namespace qv70
