#include "nand_card.h"

#include "redundant_area.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace qv70::unitsim {

namespace {

std::string ErrnoText(const std::string& path, const char* what) {
    return path + ": " + what + ": " + std::strerror(errno);
}

// An erased block's bytes, to compare pages and blocks against.
const std::vector<uint8_t>& ErasedBytes() {
    static const std::vector<uint8_t> erased(kBlockBytes, 0xFF);
    return erased;
}

// Formats and copy-on-write check whole blocks, the format every block of
// the card: the C library's compare is many times quicker than a loop here.
bool AllErased(const uint8_t* p, size_t n) {
    return std::memcmp(p, ErasedBytes().data(), n) == 0;
}

} // namespace

NandCard::~NandCard() {
    if (m_base)
        munmap(m_base, m_geometry.ImageBytes());
    if (m_fd >= 0)
        close(m_fd); // also drops the lock
    if (m_changeWatch >= 0)
        close(m_changeWatch);
}

std::unique_ptr<NandCard> NandCard::Open(const std::string& path, bool writeProtect, std::string* error) {
    std::unique_ptr<NandCard> card(new NandCard);
    card->m_path = path;
    card->m_fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (card->m_fd < 0 && (errno == EACCES || errno == EROFS)) {
        card->m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        card->m_readOnlyFile = true;
    }
    if (card->m_fd < 0) {
        *error = ErrnoText(path, "cannot open card image");
        return nullptr;
    }
    struct stat st {};
    if (fstat(card->m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = path + ": card image is not a regular file";
        return nullptr;
    }
    const auto geometry = GeometryForImageBytes(uint64_t(st.st_size));
    if (!geometry) {
        *error = path + ": card image has " + std::to_string(st.st_size) +
                 " bytes; a card image is 528 bytes a page for a 16, 32, 64 or 128 MB card";
        return nullptr;
    }
    card->m_geometry = *geometry;
    const int prot = card->m_readOnlyFile ? PROT_READ : PROT_READ | PROT_WRITE;
    void* base = mmap(nullptr, geometry->ImageBytes(), prot, MAP_SHARED, card->m_fd, 0);
    if (base == MAP_FAILED) {
        *error = ErrnoText(path, "cannot map card image");
        return nullptr;
    }
    card->m_base = static_cast<uint8_t*>(base);
    card->SetWriteProtected(writeProtect);
    card->WatchForChanges();
    return card;
}

bool NandCard::CreateErased(const std::string& path, const CardGeometry& geometry, std::string* error) {
    // Written under a temporary name and renamed, so that no half-sized image
    // is ever seen under the card's name.
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = ErrnoText(temp, "cannot create card image");
        return false;
    }
    const std::vector<uint8_t> erased(kBlockBytes * 64, 0xFF);
    uint64_t left = geometry.ImageBytes();
    bool ok = true;
    while (ok && left > 0) {
        const size_t n = size_t(std::min<uint64_t>(left, erased.size()));
        ok = write(fd, erased.data(), n) == ssize_t(n);
        left -= n;
    }
    if (!ok)
        *error = ErrnoText(temp, "cannot write card image");
    close(fd);
    if (ok && link(temp.c_str(), path.c_str()) != 0) { // link: never replace an existing card
        *error = ErrnoText(path, "cannot create card image");
        ok = false;
    }
    unlink(temp.c_str());
    return ok;
}

bool NandCard::TryLock() {
    if (m_locked)
        return true;
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    // Another program may have replaced or cut the file while we did not hold it.
    struct stat st {};
    if (fstat(m_fd, &st) != 0 || uint64_t(st.st_size) != m_geometry.ImageBytes()) {
        flock(m_fd, LOCK_UN);
        return false;
    }
    m_locked = true;
    return true;
}

void NandCard::Unlock() {
    if (!m_locked)
        return;
    // Our own writes are in the watch; what arrives from now on is someone else's.
    m_unlockedOnce = DrainChanges() || m_unlockedOnce;
    m_erasedBlock = -1;
    flock(m_fd, LOCK_UN);
    m_locked = false;
}

// Re-reading the whole card's block map on every access costs milliseconds a
// request; a watch on the image's inode tells when nobody else wrote it. The
// kernel queues a change event before the writer's call returns, and writers
// hold the lock while they write, so whatever another holder wrote is queued
// by the time our lock is granted.
void NandCard::WatchForChanges() {
    m_changeWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_changeWatch < 0)
        return;
    // Through our descriptor, so that the watch is on the inode we mapped.
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    if (inotify_add_watch(m_changeWatch, self.c_str(),
                          IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        close(m_changeWatch);
        m_changeWatch = -1;
    }
}

// Empties the watch; true when it was usable (it may have held events).
bool NandCard::DrainChanges() {
    if (m_changeWatch < 0)
        return false;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t n = read(m_changeWatch, events, sizeof events);
        if (n > 0)
            continue;
        return n < 0 && errno == EAGAIN;
    }
}

bool NandCard::ChangedSinceUnlock() {
    if (m_changeWatch < 0 || !m_unlockedOnce)
        return true;
    alignas(inotify_event) char event[sizeof(inotify_event) + NAME_MAX + 1];
    const ssize_t n = read(m_changeWatch, event, sizeof event);
    if (n < 0 && errno == EAGAIN)
        return false;
    DrainChanges();
    return true;
}

void NandCard::ReadPages(uint32_t first, uint32_t count, uint8_t* out) const {
    Load(uint64_t(first) * kPageBytes, out, uint64_t(count) * kPageBytes);
}

BlockEnds BlockEndsOf(const uint8_t* block) {
    BlockEnds ends;
    std::memcpy(&ends.head, block + kPageDataBytes, sizeof ends.head);
    std::memcpy(&ends.tail, block + (kPagesPerBlock - 1) * kPageBytes + kPageDataBytes, sizeof ends.tail);
    return ends;
}

// One vectored read a run of blocks: the areas land in `out`, the bytes
// between them in one small scratch buffer that stays in the cache, so the
// card is read but not copied into memory of its own.
void NandCard::ReadBlockEnds(uint32_t first, uint32_t count, BlockEnds* out) const {
    constexpr uint32_t kBlocksARead = 256; // four pieces a block, within the kernel's IOV_MAX of 1024
    constexpr size_t kBetween = (kPagesPerBlock - 1) * kPageBytes;
    static_assert(sizeof(RedundantArea) == kPageBytes - kPageDataBytes);
    std::vector<uint8_t> skipped(kBetween);
    std::vector<iovec> pieces(4 * kBlocksARead);
    for (uint32_t run = 0; run < count; run += kBlocksARead) {
        const uint32_t blocks = std::min(kBlocksARead, count - run);
        for (uint32_t i = 0; i < blocks; ++i) {
            BlockEnds& ends = out[run + i];
            pieces[4 * i] = {skipped.data(), kPageDataBytes};
            pieces[4 * i + 1] = {&ends.head, sizeof ends.head};
            pieces[4 * i + 2] = {skipped.data(), kBetween - kPageBytes + kPageDataBytes};
            pieces[4 * i + 3] = {&ends.tail, sizeof ends.tail};
        }
        const uint64_t offset = uint64_t(first + run) * kBlockBytes;
        const ssize_t n = preadv(m_fd, pieces.data(), int(4 * blocks), off_t(offset));
        if (n == ssize_t(uint64_t(blocks) * kBlockBytes))
            continue;
        // A short or failing read: these blocks come through the mapping.
        for (uint32_t i = 0; i < blocks; ++i)
            out[run + i] = BlockEndsOf(m_base + offset + uint64_t(i) * kBlockBytes);
    }
}

bool NandCard::PageErased(uint32_t page) const {
    uint8_t bytes[kPageBytes];
    ReadPages(page, 1, bytes);
    return AllErased(bytes, kPageBytes);
}

bool NandCard::BlockMarkedBad(uint32_t block) const {
    RedundantArea area;
    Load(uint64_t(block) * kBlockBytes + kPageDataBytes, reinterpret_cast<uint8_t*>(&area), sizeof area);
    return MarksBadBlock(area);
}

bool NandCard::PowerCut() {
    if (m_opsBeforeCut == 0)
        return true;
    if (m_opsBeforeCut != ~uint64_t(0))
        --m_opsBeforeCut;
    return false;
}

// Reads image bytes through the file; whatever the file does not give is
// read through the mapping.
void NandCard::Load(uint64_t offset, uint8_t* out, uint64_t length) const {
    uint64_t done = 0;
    while (done < length) {
        const ssize_t n = pread(m_fd, out + done, size_t(length - done), off_t(offset + done));
        if (n <= 0)
            break;
        done += uint64_t(n);
    }
    if (done < length)
        std::memcpy(out + done, m_base + offset + done, size_t(length - done));
}

// Writes image bytes through the file; whatever the file does not take (an
// interrupted or failing write) is stored through the mapping, as before.
void NandCard::Store(uint64_t offset, const uint8_t* bytes, uint64_t length) {
    uint64_t done = 0;
    while (done < length) {
        const ssize_t n = pwrite(m_fd, bytes + done, size_t(length - done), off_t(offset + done));
        if (n <= 0)
            break;
        done += uint64_t(n);
    }
    if (done < length) {
        std::memcpy(m_base + offset + done, bytes + done, size_t(length - done));
        // Stores through the mapping raise no change event; touching the
        // times does, so other holders re-read the card.
        futimens(m_fd, nullptr);
    }
}

NandResult NandCard::CheckProgram(uint32_t page, const uint8_t* present) const {
    if (page >= m_geometry.Pages())
        return NandResult::BadAddress;
    if (m_writeProtect)
        return NandResult::WriteProtected;
    if (!AllErased(present, kPageBytes))
        return NandResult::NotErased;
    return NandResult::Ok;
}

NandResult NandCard::Program(uint32_t page, const uint8_t* bytes) {
    return ProgramPages(page, 1, bytes);
}

NandResult NandCard::ProgramPages(uint32_t first, uint32_t count, const uint8_t* bytes) {
    const uint32_t pages = m_geometry.Pages();
    const uint32_t inside = first < pages ? std::min(count, pages - first) : 0;
    m_scratch.resize(size_t(inside) * kPageBytes);
    // A block just erased is programmed next; it need not be read back.
    const bool justErased = inside > 0 && m_erasedBlock == int64_t(first / kPagesPerBlock) &&
                            (first + inside - 1) / kPagesPerBlock == first / kPagesPerBlock;
    if (justErased)
        std::fill(m_scratch.begin(), m_scratch.end(), uint8_t(0xFF));
    else
        ReadPages(first, inside, m_scratch.data());
    m_erasedBlock = -1;
    NandResult result = NandResult::Ok;
    uint32_t reaching = 0; // pages programmed before the power goes
    for (uint32_t i = 0; i < count; ++i) {
        result = CheckProgram(first + i, i < inside ? m_scratch.data() + size_t(i) * kPageBytes : nullptr);
        if (result != NandResult::Ok)
            break;
        if (!PowerCut())
            reaching = i + 1;
    }
    Store(uint64_t(first) * kPageBytes, bytes, uint64_t(reaching) * kPageBytes);
    return result;
}

NandResult NandCard::Erase(uint32_t block) {
    if (block >= m_geometry.blocks)
        return NandResult::BadAddress;
    if (m_writeProtect)
        return NandResult::WriteProtected;
    // One read tells both whether the block is marked bad and whether it is erased already.
    const uint64_t offset = uint64_t(block) * kBlockBytes;
    m_scratch.resize(kBlockBytes);
    Load(offset, m_scratch.data(), kBlockBytes);
    if (MarksBadBlock(*reinterpret_cast<const RedundantArea*>(m_scratch.data() + kPageDataBytes)))
        return NandResult::BadBlock;
    m_erasedBlock = block;
    if (!AllErased(m_scratch.data(), kBlockBytes)) {
        if (PowerCut())
            m_erasedBlock = -1;
        else
            Store(offset, ErasedBytes().data(), kBlockBytes);
    }
    return NandResult::Ok;
}

void NandCard::EraseAllGoodBlocks() {
    for (uint32_t b = 0; b < m_geometry.blocks; ++b)
        Erase(b);
}

} // namespace qv70::unitsim
