// A page-store IQv70UsbDevice: a small card of `pagesPerBlock` x `blocks`
// pages that keeps the NAND rules (a page is programmed only when erased, a
// block is erased whole), answers status words as a unit does, and counts
// the raw requests. Tests inject a status word for a page or block, take the
// unit away, or make the card refuse everything.
#pragma once

#include "iqv70usbdevice.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qv70::test {

class PageStoreDevice final : public IQv70UsbDevice {
public:
    // kBeyondCard answers a read or erase past the end, and kFailed answers a refused program. A
    // write-protected erase answers with the literal 2.
    static constexpr WORD kDone = 0;
    static constexpr WORD kBeyondCard = 1;
    static constexpr WORD kFailed = 3;

    // Every byte starts at 0xFF, the erased state, so a new card can be programmed anywhere
    // without an erase first.
    PageStoreDevice(std::uint32_t pagesPerBlock, std::uint32_t blocks)
        : pagesPerBlock(pagesPerBlock), blocks(blocks),
          pages(std::size_t(pagesPerBlock) * blocks * 528, 0xFF) {}

    // --- the unit ---
    std::uint32_t pagesPerBlock;
    std::uint32_t blocks;
    std::vector<BYTE> pages;
    bool present = true;
    bool writeProtected = false;
    // Commands 0 and 1 answer 1 and command 23 answers 0. Any command without an entry answers 0
    // too.
    std::map<WORD, WORD> commandReplies{{0, 1}, {1, 1}, {23, 0}};
    std::map<DWORD, WORD> readStatus;  // page -> forced status word
    std::map<DWORD, WORD> writeStatus; // page -> forced status word
    std::map<DWORD, WORD> eraseStatus; // block -> forced status word
    // A true entry makes EraseBlock return false before anything is counted or any status word is
    // set.
    std::map<DWORD, bool> eraseFails;  // block -> the request does not go through

    // --- what was asked ---
    int opens = 0;
    int erases = 0;
    std::vector<DWORD> writtenPages;
    // Every command is recorded, including commands sent while the unit is closed and so fail.
    std::vector<WORD> commands;

    BYTE* Page(DWORD page) { return pages.data() + std::size_t(page) * 528; }
    std::size_t TotalPages() const { return pages.size() / 528; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; } // lives on the test's stack

    // The open state follows `present` at each call, so a test can clear `present` between
    // operations and make the next Open fail.
    bool Open(DWORD) override {
        ++opens;
        m_open = present;
        return m_open;
    }
    bool Close() override {
        m_open = false;
        return true;
    }
    bool SendCommand(WORD command, WORD* reply) override {
        commands.push_back(command);
        if (!m_open)
            return false;
        if (reply)
            *reply = commandReplies.count(command) ? commandReplies[command] : 0;
        return true;
    }
    bool SetMode(WORD) override { return m_open; }
    // While open, a fixed word is returned; otherwise kQv70StatusFailed.
    WORD GetStatus() override { return m_open ? 0x0400 : kQv70StatusFailed; }
    // The first two bytes are fixed. Bytes 2-5 carry pagesPerBlock and blocks as little-endian
    // words, so a 32x8 card reads 32/8.
    bool GetMediaId(BYTE id[6]) override {
        if (!m_open)
            return false;
        const BYTE reply[6] = {
            0x98, 0x73, BYTE(pagesPerBlock), BYTE(pagesPerBlock >> 8), BYTE(blocks), BYTE(blocks >> 8)};
        std::memcpy(id, reply, 6);
        return true;
    }
    // File-level requests are not simulated: each returns 21 or false.
    DWORD GetSlotEntry(WORD, BYTE*) override { return 21; }
    bool GetFreeSpace(DWORD*) override { return false; }
    DWORD OpenFileForRead(DWORD, LPCSTR) override { return 21; }
    DWORD OpenFileForWrite(DWORD, LPCSTR) override { return 21; }
    bool CloseFile() override { return true; }
    bool ReadFileData(void*, DWORD) override { return false; }
    DWORD WriteFileData(const void*, DWORD) override { return 21; }
    DWORD EndWrite(DWORD*) override { return 21; }
    bool GetFileSize(DWORD*) override { return false; }
    DWORD DeleteFile(LPCSTR) override { return 21; }
    bool SelectPlayFile(LPCSTR) override { return false; }
    DWORD StartFormat() override { return 21; }

    // The 530-byte reply is the 528 page bytes followed by the status word, low byte first. A
    // forced status replaces the computed one. Any status other than kDone returns 0xFF bytes
    // instead of the page; for example, readStatus[77] = 0x80 gives reply[528] = 0x80 and
    // reply[529] = 0.
    bool ReadPage(DWORD page, BYTE reply[530]) override {
        if (!m_open)
            return false;
        WORD status = page < TotalPages() ? kDone : kBeyondCard;
        if (readStatus.count(page))
            status = readStatus[page];
        if (status == kDone)
            std::memcpy(reply, Page(page), 528);
        else
            std::memset(reply, 0xFF, 528);
        reply[528] = BYTE(status);
        reply[529] = BYTE(status >> 8);
        return true;
    }
    // The page is recorded before its status is known, so writtenPages counts attempts, refused
    // ones included. The card changes only on kDone.
    bool WritePage(DWORD page, const BYTE data[528], WORD* status) override {
        if (!m_open)
            return false;
        writtenPages.push_back(page);
        *status = ProgramStatus(page, data);
        if (*status == kDone)
            std::memcpy(Page(page), data, 528);
        return true;
    }
    // A forced eraseStatus overrides the computed word. Only kDone resets the block's pages to
    // 0xFF; for example, block 2 of a 32-page-block card covers pages 64 to 95.
    bool EraseBlock(DWORD block, WORD* status) override {
        if (!m_open || eraseFails[block])
            return false;
        ++erases;
        *status = block >= blocks ? kBeyondCard : writeProtected ? 2 : kDone;
        if (eraseStatus.count(block))
            *status = eraseStatus[block];
        if (*status == kDone)
            std::fill_n(Page(block * pagesPerBlock), std::size_t(pagesPerBlock) * 528, BYTE(0xFF));
        return true;
    }

private:
    // The checks run in order: a forced status, then an out-of-range page or write protection,
    // then the NAND rule that a page is programmed only if all 528 bytes are 0xFF. So writing over
    // the fixtures' filled pages without an erase fails with kFailed.
    WORD ProgramStatus(DWORD page, const BYTE*) {
        if (writeStatus.count(page))
            return writeStatus[page];
        if (page >= TotalPages() || writeProtected)
            return kFailed;
        return std::all_of(Page(page), Page(page) + 528, [](BYTE b) { return b == 0xFF; }) ? kDone : kFailed;
    }

    // Set by Open and cleared by Close. Every unit request checks it first.
    bool m_open = false;
};

} // namespace qv70::test
