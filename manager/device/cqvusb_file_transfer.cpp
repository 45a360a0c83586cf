// Single-file transfers between the PC and the unit: the checked write into
// a slot (WriteFileToSlot, HddToEv) and the read of a unit file into a PC
// file (CopyFileFromUnit), both in 16,384-byte chunks with progress and
// cancel.
#include "cqvusb.h"

#include "device_ref.h"
#include "device_texts.h"
#include "document_texts.h"
#include "posix_file.h"
#include "replace_file.h"
#include "ui_port.h"
#include "wave_validate.h"
#include "working_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <strings.h>
#include <system_error>
#include <vector>

namespace qv70 {

namespace {

// Results a write reports without a message: the unit was busy (already
// said) or the user cancelled.
constexpr DWORD kSilentWriteResults[] = {ERROR_BUSY, ERROR_CANCELLED};

std::string FileNamePart(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

bool HasCsvExtension(const std::string& path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    return strcasecmp(ext.c_str(), ".CSV") == 0;
}

// The PC file is read and written in runs of chunks: one system call for
// sixteen of the unit's chunks.
constexpr std::size_t kPcFileRunBytes = 16 * std::size_t(kTransferChunkBytes);

struct CopyOutcome {
    DWORD code = ERROR_SUCCESS;
    bool unitFileCreated = false; // OpenFileForWrite succeeded
};

// The file phase of a write: create `name` on the unit and send the PC file.
CopyOutcome CopyFileToUnit(const std::string& name, int file, std::uint64_t size,
                           ProgressCtrlForHdd2Ev* callbacks) {
    CopyOutcome outcome;
    DeviceRef device;
    outcome.code = device->OpenFileForWrite(CQVUsb::Context().deviceIndex, name.c_str());
    if (outcome.code != ERROR_SUCCESS)
        return outcome;
    outcome.unitFileCreated = true;
    std::vector<char> run(kPcFileRunBytes);
    std::uint64_t runStart = 0, runEnd = 0; // the part of the file in `run`
    for (std::uint64_t done = 0; done < size;) {
        if (callbacks && callbacks->progress)
            (*callbacks->progress)(std::uint32_t(done));
        const DWORD n = DWORD(std::min<std::uint64_t>(size - done, kTransferChunkBytes));
        if (done + n > runEnd) {
            const std::size_t length = std::size_t(std::min<std::uint64_t>(size - done, run.size()));
            if (!ReadFully(file, run.data(), length, off_t(done))) {
                outcome.code = STG_E_READFAULT;
                return outcome;
            }
            runStart = done;
            runEnd = done + length;
        }
        if (device->WriteFileData(run.data() + (done - runStart), n) != ERROR_SUCCESS) {
            outcome.code = STG_E_WRITEFAULT;
            return outcome;
        }
        done += n;
        if (callbacks && callbacks->checkCancel && (*callbacks->checkCancel)()) {
            outcome.code = ERROR_CANCELLED;
            return outcome;
        }
    }
    DWORD byteCount = 0;
    outcome.code = device->EndWrite(&byteCount);
    device->CloseFile();
    return outcome;
}

// Deletes the incomplete file of a failed write, but only when the slot now
// holds the file just written (the unit chooses where a new file goes, and a
// refused create must never cost another file).
void RemoveIncompleteUnitFile(WORD slot, const std::string& name) {
    DeviceRef device;
    if (!device->Open(CQVUsb::Context().deviceIndex))
        return;
    BYTE entry[32] = {};
    if (device->GetSlotEntry(slot, entry) != ERROR_SUCCESS)
        return;
    const std::string held = DisplayNameOfEntry(entry);
    if (strcasecmp(held.c_str(), name.c_str()) == 0)
        device->DeleteFile(held.c_str());
    device->Close();
}

} // namespace

std::string CQVUsb::WriteResultMessage(DWORD code, const std::string& pcPath) {
    if (code == ERROR_SUCCESS ||
        std::ranges::find(kSilentWriteResults, code) != std::end(kSilentWriteResults))
        return {};
    // The system's message of the code, from the one table of codes and texts.
    const Win32ErrorInfo* info = Win32ErrorInfoFor(code);
    if (!info || !info->message)
        return std::string(device_text::kErrorDuringWriting);
    return doc_text::Format(info->message, FileNamePart(pcPath));
}

DWORD CQVUsb::CheckFileForSlot(std::string& path, WORD slot) {
    if (slot == kInfoFileSlot)
        return HasCsvExtension(path) ? ERROR_SUCCESS : ERROR_FILE_CORRUPT;
    WorkingFolder* folder = Context().workingFolder;
    if (!folder)
        return ERROR_FILE_CORRUPT;
    return ValidateWaveFile(path, *folder) ? ERROR_SUCCESS : ERROR_FILE_CORRUPT;
}

DWORD CQVUsb::WriteFileToSlotReported(const std::string& path, WORD slot, ProgressCtrlForHdd2Ev* callbacks,
                                      bool showErrors) {
    const DWORD code = WriteFileToSlot(path, slot, callbacks);
    if (showErrors) {
        const std::string text = WriteResultMessage(code, path);
        if (!text.empty())
            ShowMessage(*Context().ui, text, MessageIcon::Information);
    }
    return code;
}

DWORD CQVUsb::WriteFileToSlot(const std::string& path, WORD slot, ProgressCtrlForHdd2Ev* callbacks) {
    DWORD freeBytes = 0;
    {
        DeviceRef device;
        if (!device->Open(Context().deviceIndex))
            return ERROR_NOT_READY;
        const DWORD r = device->GetSlotEntry(slot, nullptr);
        if (r == ERROR_SUCCESS)
            return ERROR_ALREADY_EXISTS;
        if (r != ERROR_FILE_NOT_FOUND)
            return r;
        if (!device->GetFreeSpace(&freeBytes))
            return ERROR_ACCESS_DENIED;
        device->Close();
    }
    // Everything below goes on with the copy the unit may take (a wave file
    // with extra header matter is replaced by its canonical copy).
    std::string source = path;
    std::error_code error;
    if (!std::filesystem::is_regular_file(source, error))
        return ERROR_OPEN_FAILED;
    if (std::filesystem::file_size(source, error) > freeBytes && !error)
        return ERROR_DISK_FULL;
    if (error)
        return ERROR_OPEN_FAILED;
    if (const DWORD check = CheckFileForSlot(source, slot); check != ERROR_SUCCESS)
        return check;
    const std::uint64_t size = std::filesystem::file_size(source, error);
    if (error)
        return ERROR_OPEN_FAILED;
    if (size > freeBytes)
        return ERROR_DISK_FULL;
    const UniqueFd file = OpenRegularFileForReading(source);
    if (!file.IsOpen())
        return ERROR_OPEN_FAILED;

    const std::string name = FileNamePart(path);
    const CopyOutcome outcome = CopyFileToUnit(name, file.Get(), size, callbacks);
    if (outcome.code != ERROR_SUCCESS && outcome.unitFileCreated && Context().deleteIncompleteFiles)
        RemoveIncompleteUnitFile(slot, name);
    return outcome.code;
}

namespace {

struct HddProgressUpdate final : FnProgressUpdate {
    ProgressWindow& window;
    std::uint64_t size;
    HddProgressUpdate(ProgressWindow& w, std::uint64_t s) : window(w), size(s) {}
    void operator()(std::uint32_t done) override {
        window.SetPos(size ? int(std::uint64_t(done) * 100 / size) : 0);
    }
};

struct HddCheckCancel final : FnCheckCancel {
    ProgressWindow& window;
    explicit HddCheckCancel(ProgressWindow& w) : window(w) {}
    bool operator()() override { return window.PumpAndCheckCancelled(); }
};

} // namespace

DWORD HddToEv(const char* path, WORD slot, ProgressWindow& window, bool showErrors) {
    std::error_code error;
    std::uint64_t size = std::filesystem::file_size(path, error);
    if (error)
        size = 0;
    HddProgressUpdate progress(window, size);
    HddCheckCancel checkCancel(window);
    ProgressCtrlForHdd2Ev callbacks{&progress, &checkCancel};
    return CQVUsb::WriteFileToSlotReported(path, slot, &callbacks, showErrors);
}

// The PC side of a read: the data goes to a scratch file beside the target
// and takes the target's name only when complete (or when the user keeps
// incomplete files), so an existing file is never cut short by a failed read.
bool CQVUsb::CopyFileFromUnit(ProgressWindow& window, const std::string& unitName,
                              const std::string& pcPath) {
    const bool keepIncomplete = !Context().deleteIncompleteFiles;
    FileReplacement target(pcPath);
    if (!target.IsOpen())
        return false;
    DeviceRef device;
    DWORD size = 0;
    if (device->OpenFileForRead(Context().deviceIndex, unitName.c_str()) != ERROR_SUCCESS ||
        !device->GetFileSize(&size)) {
        target.Close();
        target.Discard(); // nothing was read: no file that looks like one
        return false;
    }
    window.SetStatusText(std::string(device_text::kReadingStatus) + unitName);
    window.SetRange(0, 100);

    std::vector<char> run(kPcFileRunBytes);
    std::size_t pending = 0; // bytes read into `run` and not yet written to the PC file
    bool ok = true;
    bool readFailed = false;
    bool writeFailed = false;
    // Writes what is pending; a failure is told once, and stops the transfer.
    const auto writePending = [&] {
        const bool written = pending == 0 || target.Write(run.data(), pending);
        pending = 0;
        if (!written) {
            ShowMessage(*Context().ui, std::strerror(errno), MessageIcon::Stop);
            window.SetStatusText(std::string(device_text::kFinishingStatus));
            ok = false;
            writeFailed = true;
        }
        return written;
    };
    DWORD done = 0;
    while (done < size) {
        window.SetPos(int(std::uint64_t(done) * 100 / size));
        const DWORD n = std::min<DWORD>(size - done, kTransferChunkBytes);
        if (!device->ReadFileData(run.data() + pending, n)) {
            ok = false;
            readFailed = true;
            break;
        }
        done += n;
        pending += n;
        if ((pending + kTransferChunkBytes > run.size() || done == size) && !writePending())
            break;
        if (window.PumpAndCheckCancelled()) {
            window.SetStatusText(std::string(device_text::kCancelStatus));
            ok = false;
            break;
        }
    }
    // What arrived before a cancel or a failing read still reaches the file
    // (it is kept when the user keeps incomplete files).
    if (!writeFailed)
        writePending();
    // The unit's file is always read to its end (or to the first failing
    // read), also after a cancel; that cannot be cancelled again. After a
    // failing read there is nothing to drain: a unit that ended its file
    // early (a short packet) has nothing more to send, and a read of it
    // would wait for ever.
    if (done < size && !readFailed) {
        window.EnableCancel(false);
        while (done < size) {
            const DWORD n = std::min<DWORD>(size - done, kTransferChunkBytes);
            if (!device->ReadFileData(run.data(), n)) {
                ok = false;
                break;
            }
            done += n;
        }
    }
    if (!target.Close())
        ok = false;
    device->CloseFile();
    if (ok || keepIncomplete) {
        if (!target.Commit()) {
            target.Discard();
            return false;
        }
    } else {
        target.Discard();
    }
    return ok;
}

} // namespace qv70
