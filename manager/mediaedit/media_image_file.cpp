/*
 * Reads, stores and replaces card image files through POSIX descriptors, taking flock locks
 * without waiting so a busy file fails at once instead of blocking. MediaImageReader locks shared
 * and fixes the length at open. StorePageInImage locks exclusively, pads a short file with erased
 * bytes and writes one page in place. MediaImageReplacement holds the existing file's exclusive
 * lock while FileReplacement collects the new content, which takes the name only at Commit.
 */
#include "media_image_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv70 {

namespace {

// Nullopt when fstat fails or the descriptor is no regular file, such as a directory or a device.
std::optional<std::uint64_t> RegularFileBytes(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return std::uint64_t(st.st_size);
}

bool LockWithoutWaiting(int fd, int operation) {
    return ::flock(fd, operation | LOCK_NB) == 0;
}

// An existing regular file opened for writing and locked for us alone.
UniqueFd OpenExistingForWriting(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check then refuses.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsOpen() || !RegularFileBytes(fd.Get()) || !LockWithoutWaiting(fd.Get(), LOCK_EX))
        return UniqueFd();
    return fd;
}

bool PadWithErased(int fd, std::uint64_t from, std::uint64_t to) {
    CardPage erased;
    erased.fill(0xFF);
    if (::lseek(fd, off_t(from), SEEK_SET) < 0)
        return false;
    while (from < to) {
        // Whole pages of 0xFF, with a shorter last piece: a 1000-byte file padded up to page 2
        // (offset 1056) gets a single 56-byte write.
        const std::uint64_t piece = std::min<std::uint64_t>(to - from, kCardPageBytes);
        if (!WriteFully(fd, erased.data(), piece))
            return false;
        from += piece;
    }
    return true;
}

} // namespace

std::optional<MediaImageReader> MediaImageReader::Open(const std::string& path) {
    UniqueFd fd = OpenRegularFileForReading(path);
    if (!fd.IsOpen() || !LockWithoutWaiting(fd.Get(), LOCK_SH))
        return std::nullopt;
    // The size is taken after the shared lock, so no writer can change it while the reader lives.
    const std::optional<std::uint64_t> bytes = RegularFileBytes(fd.Get());
    if (!bytes)
        return std::nullopt;
    return MediaImageReader(std::move(fd), *bytes);
}

bool MediaImageReader::ReadPage(std::uint64_t page, CardPage& bytes) const {
    return HoldsPages(page + 1) &&
           ReadFully(m_fd.Get(), bytes.data(), bytes.size(), off_t(ImageOffsetOfPage(page)));
}

ImagePageResult StorePageInImage(const std::string& path, std::uint64_t page, const CardPage& bytes) {
    if (!IsRegularFileOrAbsent(path))
        return ImagePageResult::CannotAccess;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.IsOpen() || !LockWithoutWaiting(fd.Get(), LOCK_EX))
        return ImagePageResult::CannotAccess;
    const std::optional<std::uint64_t> length = RegularFileBytes(fd.Get());
    const std::uint64_t offset = ImageOffsetOfPage(page);
    if (!length || (*length < offset && !PadWithErased(fd.Get(), *length, offset)))
        return ImagePageResult::CannotAccess;
    if (::lseek(fd.Get(), off_t(offset), SEEK_SET) < 0 || !WriteFully(fd.Get(), bytes.data(), bytes.size()))
        return ImagePageResult::CannotAccess;
    // The result of Reset decides Done, so a failure on closing is not reported as success.
    return fd.Reset() ? ImagePageResult::Done : ImagePageResult::CannotAccess;
}

ImagePageResult LoadPageFromImage(const std::string& path, std::uint64_t page, CardPage& bytes) {
    const std::optional<MediaImageReader> image = MediaImageReader::Open(path);
    if (!image)
        return ImagePageResult::CannotAccess;
    if (!image->HoldsPages(page + 1))
        return ImagePageResult::NoSuchPage;
    return image->ReadPage(page, bytes) ? ImagePageResult::Done : ImagePageResult::CannotAccess;
}

MediaImageReplacement::MediaImageReplacement(const std::string& path) : m_replacement(path) {
    if (!IsRegularFileOrAbsent(path))
        return;
    // An existing file must open for writing and lock; a missing one needs no lock.
    if (::access(path.c_str(), F_OK) == 0) {
        m_target = OpenExistingForWriting(path);
        if (!m_target.IsOpen())
            return;
    }
    m_open = m_replacement.IsOpen();
}

bool MediaImageReplacement::Append(const CardPage& bytes) {
    return m_open && m_replacement.Write(bytes.data(), bytes.size());
}

bool MediaImageReplacement::Commit() {
    if (!m_open)
        return false;
    // Cleared before the close, so a second Commit or a later Append is refused even when this one
    // fails.
    m_open = false;
    return m_replacement.Close() && m_replacement.Commit();
}

} // namespace qv70
