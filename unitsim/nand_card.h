// A SmartMedia card kept in its image file: NAND pages of 528 bytes, erased
// to 0xFF a block of 32 pages at a time, programmed only when erased.
//
// The image file is mapped shared for reading; programs and erases are
// written through the file (the same page cache), so every one reaches the
// file at once and in order: a process that dies mid-operation leaves the
// pages written so far, nothing else. Writing through the file rather than
// storing through the mapping spares a write fault on every memory page the
// first time it is dirtied, which made writing a file's blocks several times
// slower than the rest of its way to the card. Several processes may name the same
// card; the pages may only be touched while this card holds the file's lock
// (Lock), which is how programs take turns on one card.
#pragma once

#include "card_geometry.h"
#include "redundant_area.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv70::unitsim {

// What tells a block's place on the card: its first and last pages'
// redundant areas.
struct BlockEnds {
    RedundantArea head, tail;
};
// The ends of the block whose bytes (kBlockBytes of them) start at `block`.
BlockEnds BlockEndsOf(const uint8_t* block);

enum class NandResult {
    Ok,
    BadAddress,     // page or block beyond the card
    NotErased,      // program of a page that holds data
    BadBlock,       // the block carries a bad-block mark
    WriteProtected, // the card's write-protect tab is set
};

class NandCard {
public:
    ~NandCard();
    NandCard(const NandCard&) = delete;
    NandCard& operator=(const NandCard&) = delete;

    // Opens an existing image; *error explains a missing, unreadable or
    // wrongly sized file. A read-only file gives a write-protected card.
    static std::unique_ptr<NandCard> Open(const std::string& path, bool writeProtect, std::string* error);
    // Creates an erased image of the given geometry; fails if the file exists.
    // The file appears complete or not at all.
    static bool CreateErased(const std::string& path, const CardGeometry& geometry, std::string* error);

    // Takes the image file's lock without waiting; false when another holder
    // (another process, or another unit naming the same file) has it.
    bool TryLock();
    void Unlock();
    bool Locked() const { return m_locked; }
    // Whether the image may have changed since this card last released its
    // lock: true unless the file's change watch is known empty since then
    // (no watch, never released, or anything written or touched meanwhile).
    bool ChangedSinceUnlock();

    const CardGeometry& Geometry() const { return m_geometry; }
    const std::string& Path() const { return m_path; }
    bool WriteProtected() const { return m_writeProtect; }
    void SetWriteProtected(bool on) { m_writeProtect = on || m_readOnlyFile; }

    // The 528 bytes of page n; only while locked and n < Pages().
    const uint8_t* Page(uint32_t page) const { return m_base + uint64_t(page) * kPageBytes; }
    // Copies `count` whole pages from `first` on (count x kPageBytes bytes);
    // only while locked and within the card. Bulk paths read this way: a
    // kernel copy costs far less than first touches of the mapping's pages.
    void ReadPages(uint32_t first, uint32_t count, uint8_t* out) const;
    // The redundant areas of the first and last pages of `count` blocks from
    // `first` on, without reading the rest of the blocks into memory.
    void ReadBlockEnds(uint32_t first, uint32_t count, BlockEnds* out) const;
    bool PageErased(uint32_t page) const;
    bool BlockMarkedBad(uint32_t block) const;

    NandResult Program(uint32_t page, const uint8_t* bytes);
    // Programs `count` pages from `first` on, in order, as that many Program
    // calls would: it stops at the first page that cannot be programmed and
    // returns why, the pages before it programmed.
    NandResult ProgramPages(uint32_t first, uint32_t count, const uint8_t* bytes);
    NandResult Erase(uint32_t block);
    // Erases whatever is not already erased, bad blocks excepted.
    void EraseAllGoodBlocks();

    // Power-loss test hook: after `operations` more programs and erases,
    // nothing further reaches the card (the calls still report success, as
    // a unit losing power would never learn otherwise).
    void CutPowerAfter(uint64_t operations) { m_opsBeforeCut = operations; }

private:
    NandCard() = default;

    std::string m_path;
    CardGeometry m_geometry{};
    int m_fd = -1;
    uint8_t* m_base = nullptr;
    bool m_locked = false;
    bool m_writeProtect = false;
    bool m_readOnlyFile = false;
    int m_changeWatch = -1;      // inotify on the image's inode, or -1
    bool m_unlockedOnce = false; // the watch covers everything since that release
    uint64_t m_opsBeforeCut = ~uint64_t(0);
    bool PowerCut();
    void WatchForChanges();
    bool DrainChanges();
    NandResult CheckProgram(uint32_t page, const uint8_t* present) const;
    void Load(uint64_t offset, uint8_t* out, uint64_t length) const;
    std::vector<uint8_t> m_scratch; // present contents of the pages being programmed or erased
    int64_t m_erasedBlock = -1;     // erased by us and not programmed since, or -1
    void Store(uint64_t offset, const uint8_t* bytes, uint64_t length);
};

} // namespace qv70::unitsim
