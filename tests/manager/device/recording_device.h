// A recording IQv70UsbDevice for tests that pin the exact request sequence
// of a device operation.  It behaves like a small unit (five slots, files by
// name, a free-space count, a status queue) and writes every request into
// `log` as one line: "Open(0)", "GetSlotEntry(2)", "WriteFileData(16384)" ...
#pragma once

#include "iqv70usbdevice.h"
#include "win32_error.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

namespace qv70::test {

// Two flags drive the answers: m_controlOpen, set by Open while `present`, gates control requests,
// and m_fileOpen, set by a successful OpenFileForRead or OpenFileForWrite, gates file data; Close
// and CloseFile both clear both flags and forget the read and write slots.
class RecordingDevice final : public IQv70UsbDevice {
public:
    struct UnitFile {
        std::string name;
        std::string data;
    };

    // --- the unit ---
    bool present = true;
    // Slots 0 to 3 hold ordinary files; OpenFileForWrite places names ending in .CSV only in slot
    // 4.
    std::optional<UnitFile> slots[5];
    DWORD freeBytes = 8 * 1024 * 1024;
    bool freeSpaceOk = true;
    std::deque<WORD> statuses; // GetStatus answers in turn; then `idleStatus`
    WORD idleStatus = 0x0400;  // QV-70A, idle
    std::map<WORD, WORD> commandReplies;
    std::map<WORD, bool> commandFails;
    // A forced code is returned before the range check, so it can answer for slots above 4, and it
    // leaves m_lastQueried unchanged.
    std::map<WORD, DWORD> slotAnswers; // forced GetSlotEntry codes
    std::map<std::string, DWORD> openWriteAnswers;
    std::map<std::string, DWORD> openReadAnswers;
    BYTE mediaId[6] = {0x98, 0x75, 32, 0, 0x00, 0x08}; // 2048 blocks
    bool mediaIdOk = true;
    DWORD startFormatAnswer = ERROR_CONTINUE;
    int failWriteAtCall = 0; // the n-th WriteFileData fails (1-based); 0: never
    int failReadAtCall = 0;  // the n-th ReadFileData fails
    DWORD endWriteAnswer = ERROR_SUCCESS;

    std::vector<std::string> log;

    // Swapping hands over the lines logged so far and leaves the log empty, so a test can check
    // one operation's requests at a time.
    std::vector<std::string> TakeLog() {
        std::vector<std::string> taken;
        taken.swap(log);
        return taken;
    }
    // Exact, case-sensitive name match; the lowest matching slot wins.
    std::optional<int> SlotOf(const std::string& name) const {
        for (int i = 0; i < 5; ++i)
            if (slots[i] && slots[i]->name == name)
                return i;
        return std::nullopt;
    }

    // --- IUnknown ---
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        // A refusal also sets the out pointer to null when one is given.
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; } // lives on the test's stack

    // --- IQv70UsbDevice ---
    bool Open(DWORD index) override {
        Log("Open(" + std::to_string(index) + ")");
        // With `present` false the request is still logged, and the control state stays closed, so
        // later control requests fail.
        m_controlOpen = present;
        return present;
    }
    bool Close() override {
        // Close is logged only when something was open, so closing an idle device adds no line.
        if (m_controlOpen || m_fileOpen)
            Log("Close");
        m_controlOpen = false;
        m_fileOpen = false;
        m_readSlot = m_writeSlot = -1;
        return true;
    }
    bool SendCommand(WORD command, WORD* reply) override {
        Log("SendCommand(" + std::to_string(command) + ")");
        // A failed command leaves `reply` untouched; a command with no entry in commandReplies
        // answers 0.
        if (!m_controlOpen || commandFails[command])
            return false;
        if (reply)
            *reply = commandReplies.count(command) ? commandReplies[command] : 0;
        return true;
    }
    bool SetMode(WORD mode) override {
        Log("SetMode(" + std::to_string(mode) + ")");
        return m_controlOpen;
    }
    // With control closed the answer is 0xFFFF; otherwise queued values are used once each, e.g.
    // statuses {7, 8} give 7, then 8, then idleStatus on every further call.
    WORD GetStatus() override {
        Log("GetStatus");
        if (!m_controlOpen)
            return 0xFFFF;
        if (statuses.empty())
            return idleStatus;
        const WORD status = statuses.front();
        statuses.pop_front();
        return status;
    }
    bool GetMediaId(BYTE id[6]) override {
        Log("GetMediaId");
        if (!m_controlOpen || !mediaIdOk)
            return false;
        std::memcpy(id, mediaId, 6);
        return true;
    }
    // m_lastQueried is set for a slot in range even when it is empty, which lets OpenFileForWrite
    // put the next file into the slot just found free.
    DWORD GetSlotEntry(WORD slot, BYTE entry[32]) override {
        Log("GetSlotEntry(" + std::to_string(slot) + ")");
        if (!m_controlOpen)
            return ERROR_DEVICE_NOT_AVAILABLE;
        if (slotAnswers.count(slot))
            return slotAnswers[slot];
        if (slot > 4)
            return ERROR_BAD_ARGUMENTS;
        m_lastQueried = slot;
        if (!slots[slot])
            return ERROR_FILE_NOT_FOUND;
        if (entry)
            MakeEntry(*slots[slot], entry);
        return ERROR_SUCCESS;
    }
    bool GetFreeSpace(DWORD* out) override {
        Log("GetFreeSpace");
        if (!m_controlOpen || !freeSpaceOk)
            return false;
        *out = freeBytes;
        return true;
    }
    // Unlike the control requests, this needs only `present`, not an open control state; a
    // successful open starts reading at byte 0.
    DWORD OpenFileForRead(DWORD index, LPCSTR name) override {
        Log("OpenFileForRead(" + std::to_string(index) + "," + name + ")");
        if (!present)
            return ERROR_FILE_NOT_FOUND;
        if (openReadAnswers.count(name))
            return openReadAnswers[name];
        const std::optional<int> slot = SlotOf(name);
        if (!slot)
            return ERROR_FILE_NOT_FOUND;
        m_fileOpen = true;
        m_readSlot = *slot;
        m_readPos = 0;
        return ERROR_SUCCESS;
    }
    DWORD OpenFileForWrite(DWORD index, LPCSTR name) override {
        Log("OpenFileForWrite(" + std::to_string(index) + "," + name + ")");
        if (!present)
            return ERROR_NOT_READY;
        if (openWriteAnswers.count(name))
            return openWriteAnswers[name];
        // A name counts as CSV only if it is longer than four characters and ends in ".CSV" in any
        // case: "INFO.csv" does, ".CSV" alone does not.
        const bool csv =
            std::string(name).size() > 4 && strcasecmp(name + std::strlen(name) - 4, ".CSV") == 0;
        int slot = csv ? 4 : -1;
        // The slot last queried comes first, then 0 to 3 in order; e.g. after GetSlotEntry(2)
        // found slot 2 empty, "A.WAV" goes to slot 2 even with slot 0 free. A last query of -1 or
        // 4 fails the range test and is skipped.
        if (!csv)
            for (int i : {m_lastQueried, 0, 1, 2, 3})
                if (i >= 0 && i < 4 && !slots[i]) {
                    slot = i;
                    break;
                }
        // An occupied CSV slot or no free ordinary slot gives ERROR_FILE_EXISTS; otherwise the
        // file is created empty and its data comes through WriteFileData.
        if (slot < 0 || slots[slot])
            return ERROR_FILE_EXISTS;
        slots[slot] = UnitFile{name, {}};
        m_fileOpen = true;
        m_writeSlot = slot;
        return ERROR_SUCCESS;
    }
    // Like Close, CloseFile also ends the control state.
    bool CloseFile() override {
        if (m_controlOpen || m_fileOpen)
            Log("CloseFile");
        m_controlOpen = m_fileOpen = false;
        m_readSlot = m_writeSlot = -1;
        return true;
    }
    bool ReadFileData(void* buffer, DWORD length) override {
        Log("ReadFileData(" + std::to_string(length) + ")");
        // m_reads is only incremented when a read file is open, and never resets between files, so
        // failReadAtCall = 2 fails the second such call over the device's whole life.
        if (!m_fileOpen || m_readSlot < 0 || ++m_reads == failReadAtCall)
            return false;
        const std::string& data = slots[m_readSlot]->data;
        // A read reaching past the end fails without copying or moving the position: from a
        // 10-byte file, reads of 8 and 8 give true, then false.
        if (m_readPos + length > data.size())
            return false;
        std::memcpy(buffer, data.data() + m_readPos, length);
        m_readPos += length;
        return true;
    }
    DWORD WriteFileData(const void* buffer, DWORD length) override {
        Log("WriteFileData(" + std::to_string(length) + ")");
        // m_writes counts like m_reads: only calls made with a write slot open, over the device's
        // whole life.
        if (!m_fileOpen || m_writeSlot < 0 || ++m_writes == failWriteAtCall)
            return STG_E_WRITEFAULT;
        // Too little space gives ERROR_DISK_FULL with nothing appended; otherwise freeBytes
        // shrinks by exactly `length`.
        if (length > freeBytes)
            return ERROR_DISK_FULL;
        slots[m_writeSlot]->data.append(static_cast<const char*>(buffer), length);
        freeBytes -= length;
        return ERROR_SUCCESS;
    }
    // EndWrite neither closes the file nor checks state; it always reports a count of 0 and
    // returns endWriteAnswer.
    DWORD EndWrite(DWORD* count) override {
        Log("EndWrite");
        if (count)
            *count = 0;
        return endWriteAnswer;
    }
    bool GetFileSize(DWORD* size) override {
        Log("GetFileSize");
        if (!m_fileOpen || m_readSlot < 0)
            return false;
        *size = DWORD(slots[m_readSlot]->data.size());
        return true;
    }
    DWORD DeleteFile(LPCSTR name) override {
        Log(std::string("DeleteFile(") + name + ")");
        if (!m_controlOpen)
            return ERROR_DEVICE_NOT_AVAILABLE;
        const std::optional<int> slot = SlotOf(name);
        if (!slot)
            return ERROR_FILE_NOT_FOUND;
        // The deleted file's bytes are returned to freeBytes.
        freeBytes += DWORD(slots[*slot]->data.size());
        slots[*slot].reset();
        return ERROR_SUCCESS;
    }
    bool SelectPlayFile(LPCSTR name) override {
        Log(std::string("SelectPlayFile(") + name + ")");
        // Only the open control state and the name's presence are checked; nothing is played.
        return m_controlOpen && SlotOf(name).has_value();
    }
    DWORD StartFormat() override {
        Log("StartFormat");
        return startFormatAnswer;
    }
    // Page-level operations always fail.
    bool ReadPage(DWORD, BYTE*) override { return false; }
    bool WritePage(DWORD, const BYTE*, WORD*) override { return false; }
    bool EraseBlock(DWORD, WORD*) override { return false; }

private:
    void Log(std::string line) { log.push_back(std::move(line)); }

    // The 32-byte entry holds the name part padded with spaces in bytes 0-7, the part after the
    // first dot in 8-10 (longer parts are cut), zeros in 11-27, and the size low byte first in
    // 28-31; e.g. "MSG1.WAV" with 300 bytes gives "MSG1    WAV", entry[28] = 0x2C and entry[29] =
    // 0x01.
    static void MakeEntry(const UnitFile& file, BYTE entry[32]) {
        std::memset(entry, ' ', 11);
        std::memset(entry + 11, 0, 21);
        const size_t dot = file.name.find('.');
        const std::string base = file.name.substr(0, dot);
        const std::string ext = dot == std::string::npos ? "" : file.name.substr(dot + 1);
        std::memcpy(entry, base.data(), std::min<size_t>(base.size(), 8));
        std::memcpy(entry + 8, ext.data(), std::min<size_t>(ext.size(), 3));
        const auto size = DWORD(file.data.size());
        for (int i = 0; i < 4; ++i)
            entry[28 + i] = BYTE(size >> (8 * i));
    }

    ULONG m_refs = 0;
    bool m_controlOpen = false;
    bool m_fileOpen = false;
    // -1 until GetSlotEntry queries a slot in range.
    int m_lastQueried = -1;
    int m_readSlot = -1;
    // Byte offset into the data of the slot open for reading.
    size_t m_readPos = 0;
    int m_writeSlot = -1;
    int m_writes = 0;
    int m_reads = 0;
};

} // namespace qv70::test
