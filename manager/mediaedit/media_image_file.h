// Card image files on the PC: the card's pages in order, 528 bytes each, no
// header, page n at byte n x 528 (64-bit offsets throughout). Reading holds a
// shared lock on the file and writing an exclusive one, taken without
// waiting: a card file a simulated unit is working on is never read half
// written or written underneath it.
#pragma once

#include "media_geometry.h"
#include "posix_file.h"
#include "replace_file.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv70 {

// An image opened read-only, its length fixed at the open.
class MediaImageReader {
public:
    // nullopt when `path` is no regular file, cannot be read or is locked
    // for writing by another holder.
    static std::optional<MediaImageReader> Open(const std::string& path);

    std::uint64_t Bytes() const { return m_bytes; }
    bool HoldsPages(std::uint64_t pages) const { return m_bytes >= ImageOffsetOfPage(pages); }
    // False when the page is not wholly in the file or the read fails.
    bool ReadPage(std::uint64_t page, CardPage& bytes) const;

private:
    MediaImageReader(UniqueFd fd, std::uint64_t bytes) : m_fd(std::move(fd)), m_bytes(bytes) {}

    UniqueFd m_fd;
    std::uint64_t m_bytes = 0;
};

enum class ImagePageResult {
    Done,
    CannotAccess, // the file cannot be opened, locked, read or written
    NoSuchPage,   // the image ends before the page does
};

// Stores one page at its place in the image, creating the file when it is
// missing; a shorter file is first padded with 0xFF up to the page.
ImagePageResult StorePageInImage(const std::string& path, std::uint64_t page, const CardPage& bytes);
// Loads one page of an existing image.
ImagePageResult LoadPageFromImage(const std::string& path, std::uint64_t page, CardPage& bytes);

// A whole image written page by page into a new file beside `path`, which
// replaces `path` only at Commit: a save that fails half way leaves an
// existing image as it was. While the object lives it holds the existing
// file's exclusive lock; a file that cannot be written or is locked by
// another holder refuses the replacement (IsOpen() false).
class MediaImageReplacement {
public:
    explicit MediaImageReplacement(const std::string& path);

    bool IsOpen() const { return m_open; }
    bool Append(const CardPage& bytes);
    // True when every page reached the disk and the new file took the name.
    bool Commit();

private:
    UniqueFd m_target; // the existing file, locked; closed when there is none
    FileReplacement m_replacement;
    bool m_open = false;
};

} // namespace qv70
