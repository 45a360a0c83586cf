#include "nand_card.h"

#include "redundant_area.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
    flock(m_fd, LOCK_UN);
    m_locked = false;
}

bool NandCard::PageErased(uint32_t page) const {
    return AllErased(Page(page), kPageBytes);
}

bool NandCard::BlockMarkedBad(uint32_t block) const {
    const auto* area = reinterpret_cast<const RedundantArea*>(Page(block * kPagesPerBlock) + kPageDataBytes);
    return MarksBadBlock(*area);
}

bool NandCard::PowerCut() {
    if (m_opsBeforeCut == 0)
        return true;
    if (m_opsBeforeCut != ~uint64_t(0))
        --m_opsBeforeCut;
    return false;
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
    if (done < length)
        std::memcpy(m_base + offset + done, bytes + done, size_t(length - done));
}

NandResult NandCard::CheckProgram(uint32_t page) const {
    if (page >= m_geometry.Pages())
        return NandResult::BadAddress;
    if (m_writeProtect)
        return NandResult::WriteProtected;
    if (!PageErased(page))
        return NandResult::NotErased;
    return NandResult::Ok;
}

NandResult NandCard::Program(uint32_t page, const uint8_t* bytes) {
    return ProgramPages(page, 1, bytes);
}

NandResult NandCard::ProgramPages(uint32_t first, uint32_t count, const uint8_t* bytes) {
    NandResult result = NandResult::Ok;
    uint32_t reaching = 0; // pages programmed before the power goes
    for (uint32_t i = 0; i < count; ++i) {
        result = CheckProgram(first + i);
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
    if (BlockMarkedBad(block))
        return NandResult::BadBlock;
    const uint64_t offset = uint64_t(block) * kBlockBytes;
    if (!AllErased(m_base + offset, kBlockBytes) && !PowerCut())
        Store(offset, ErasedBytes().data(), kBlockBytes);
    return NandResult::Ok;
}

void NandCard::EraseAllGoodBlocks() {
    for (uint32_t b = 0; b < m_geometry.blocks; ++b)
        Erase(b);
}

} // namespace qv70::unitsim
