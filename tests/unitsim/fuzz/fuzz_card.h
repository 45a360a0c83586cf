// The card and unit state a fuzz target starts every input from.
//
// A fuzz run keeps one simulated unit and one card image (16 MB, the unit's
// smallest card) for all its inputs; making either afresh per input costs
// far more than the input itself. Instead every input ends with the unit
// brought back to rest (SettleUnit) and the card's blocks that the input
// changed put back (FuzzCard::Restore), so that each input meets the same
// unit and the same card, and a crash reproduces from its input alone.
#pragma once

#include "card_geometry.h"
#include "sim_unit.h"
#include "unit_protocol.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv70::fuzz {

// The unit's clock in fuzz runs: every reading is a millisecond later, so
// that how long a recording or a playback runs depends on the requests only.
// A recording over a long input is still a few blocks, not megabytes.
inline std::function<uint64_t()> SteppingClock() {
    auto now = std::make_shared<uint64_t>(0);
    return [now] { return ++*now; };
}

// Back to rest: a recording is finished (written now, not in the next
// input), any transfer ends and the card's lock is let go (a bus reset),
// the unit is configured again and its write-protect tab cleared.
inline void SettleUnit(unitsim::SimUnit& unit) {
    uint8_t reply[2];
    uint16_t n = 0;
    unit.Control({0xC0, unitsim::kRqSetMode, unitsim::kModeStop, 0, sizeof reply}, reply, &n);
    unit.BusReset();
    unit.Control({0x00, 0x09, 1, 0, 0}, reply, &n); // SET_CONFIGURATION(1)
    unit.SetWriteProtect(false);
}

// A scratch card image in a folder of its own, kept as it was when Keep was
// called. A write to the image moves its modification time off the epoch,
// where Keep and Restore leave it; only then are the blocks compared and
// the changed ones written back.
class FuzzCard {
public:
    explicit FuzzCard(const std::string& tag)
        : m_dir(std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(m_dir);
        m_path = (m_dir / "fuzz.card").string();
    }
    ~FuzzCard() {
        if (m_kept)
            munmap(m_kept, m_bytes);
        if (m_image)
            munmap(m_image, m_bytes);
        if (m_fd >= 0)
            close(m_fd);
        std::filesystem::remove_all(m_dir);
    }
    FuzzCard(const FuzzCard&) = delete;
    FuzzCard& operator=(const FuzzCard&) = delete;

    const std::string& Path() const { return m_path; }

    // The image as it is now (the unit has made and formatted it) is what
    // every input starts from.
    void Keep() {
        m_fd = open(m_path.c_str(), O_RDWR | O_CLOEXEC);
        struct stat st {};
        if (m_fd < 0 || fstat(m_fd, &st) != 0)
            Fail("cannot open the card image");
        m_bytes = size_t(st.st_size);
        void* image = mmap(nullptr, m_bytes, PROT_READ, MAP_SHARED, m_fd, 0);
        // Mapped rather than allocated, so that the leak checks do not scan the copy for pointers.
        void* kept = mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (image == MAP_FAILED || kept == MAP_FAILED)
            Fail("cannot map the card image");
        m_image = static_cast<uint8_t*>(image);
        m_kept = static_cast<uint8_t*>(kept);
        std::memcpy(m_kept, m_image, m_bytes);
        m_erased.assign(unitsim::kBlockBytes, 0xFF);
        for (size_t at = 0; at < m_bytes; at += unitsim::kBlockBytes)
            m_keptErased.push_back(std::memcmp(m_kept + at, m_erased.data(), unitsim::kBlockBytes) == 0);
        MarkUnchanged();
    }

    // Puts back what the last input changed; the unit must have let go of
    // the card (SettleUnit), so that it reads the card afresh. Aborts when
    // the image no longer has its size.
    void Restore() {
        struct stat st {};
        if (fstat(m_fd, &st) != 0 || uint64_t(st.st_size) != m_bytes)
            Fail("the card image changed its size");
        if (st.st_mtim.tv_sec == 0 && st.st_mtim.tv_nsec == 0)
            return;
        for (size_t block = 0; block < m_keptErased.size(); ++block) {
            const size_t at = block * unitsim::kBlockBytes;
            // Most kept blocks are erased: comparing them with one erased block reads half the memory.
            const uint8_t* kept = m_keptErased[block] ? m_erased.data() : m_kept + at;
            if (std::memcmp(m_image + at, kept, unitsim::kBlockBytes) != 0 &&
                pwrite(m_fd, kept, unitsim::kBlockBytes, off_t(at)) != off_t(unitsim::kBlockBytes))
                Fail("cannot put the card image back");
        }
        MarkUnchanged();
    }

private:
    [[noreturn]] static void Fail(const char* what) {
        std::fprintf(stderr, "fuzz card: %s\n", what);
        std::abort();
    }
    void MarkUnchanged() {
        const struct timespec epoch[2] = {{0, 0}, {0, 0}};
        if (futimens(m_fd, epoch) != 0)
            Fail("cannot set the card image's times");
    }

    std::filesystem::path m_dir;
    std::string m_path;
    int m_fd = -1;
    size_t m_bytes = 0;
    uint8_t* m_image = nullptr;     // the image as the unit sees it
    uint8_t* m_kept = nullptr;      // the image every input starts from
    std::vector<uint8_t> m_erased;  // one erased block
    std::vector<bool> m_keptErased; // per block of m_kept: erased
};

} // namespace qv70::fuzz
