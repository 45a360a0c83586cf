/*
 * Turns each IQv70UsbDevice call into one request on the unit's driver through the single handle
 * m_handle. Control sends a control code; ControlExact narrows it to replies of an exact length,
 * and ControlWord to a 2-byte status word. File data goes through ReadFile and WriteFile. MapWord
 * turns the unit's status words into Win32 codes, and OpenFailureResult does the same for refused
 * opens. Open and OpenFile are the only places that set m_handle, and CloseHandleIfOpen resets it
 * to null. Without a handle, methods answer false, kQv70StatusFailed, ERROR_GEN_FAILURE or
 * ERROR_DEVICE_NOT_AVAILABLE, and send nothing.
 */
#include "qv70_usb_device.h"

#include "device_discovery.h"
#include "file_api.h"
#include "last_error.h"
#include "qv70_ioctl.h"
#include "win32_error.h"

#include <cstring>
#include <span>
#include <string>

namespace qv70::devlib {
namespace {

// A status word of the unit and the Win32 code the library answers for it.
struct WordMapping {
    WORD word;
    DWORD result;
};

// Linear search in which the first matching row wins, and any word missing from the table gives
// otherWord. For example, with kDeleteResults the word 0x0081 gives STG_E_WRITEFAULT, while the
// word 3 gives ERROR_GEN_FAILURE.
DWORD MapWord(std::span<const WordMapping> table, WORD word, DWORD otherWord) {
    for (const WordMapping& m : table) {
        if (m.word == word)
            return m.result;
    }
    return otherWord;
}

// IOCTL_QV70_GET_SLOT_ENTRY answered by a status word; others: ERROR_ACCESS_DENIED.
constexpr WordMapping kSlotStatusResults[] = {
    {kQv70SlotStatusEmpty, ERROR_FILE_NOT_FOUND},
    {kQv70SlotStatusBadArgument, ERROR_BAD_ARGUMENTS},
    {kQv70SlotStatusBusy, ERROR_BUSY},
};

// IOCTL_QV70_DELETE_FILE; others: ERROR_GEN_FAILURE.
constexpr WordMapping kDeleteResults[] = {
    {kQv70DeleteDone, ERROR_SUCCESS},
    {kQv70DeleteNotFound, ERROR_FILE_NOT_FOUND},
    {kQv70DeleteWriteProtected, ERROR_WRITE_PROTECT},
    {kQv70DeleteBusy, ERROR_BUSY},
    {kQv70DeleteWriteFault, STG_E_WRITEFAULT},
};

// IOCTL_QV70_FORMAT; others: ERROR_GEN_FAILURE.  Starting is the success.
constexpr WordMapping kFormatResults[] = {
    {kQv70FormatStarted, ERROR_CONTINUE},
    {kQv70FormatBusy, ERROR_BUSY},
};

// Why the driver refused to open a file, as far as the manager can tell the
// user; any other reason gives the operation's own code (file not found for
// reading, file exists for writing).
constexpr DWORD kOpenFailuresPassedOn[] = {ERROR_BUSY, ERROR_WRITE_PROTECT, ERROR_TOO_MANY_OPEN_FILES};

// Only the three codes in kOpenFailuresPassedOn survive. For example, ERROR_BUSY is returned as
// is, but ERROR_ACCESS_DENIED on a write open becomes ERROR_FILE_EXISTS.
DWORD OpenFailureResult(DWORD lastError, DWORD otherFailure) {
    for (DWORD passed : kOpenFailuresPassedOn) {
        if (passed == lastError)
            return passed;
    }
    return otherFailure;
}

// The name record is sent without its terminator. A null name becomes an empty record of 0 bytes.
DWORD NameLength(LPCSTR name) {
    return name ? DWORD(std::strlen(name)) : 0;
}

} // namespace

// Runs when RCObject2::Release brings the count to 0, so a handle the caller never closed is
// closed here.
Qv70UsbDevice::~Qv70UsbDevice() {
    CloseHandleIfOpen();
}

// Answers E_NOINTERFACE for every interface id, IUnknown included, and never writes the out
// pointer. The object is reached only through q.
HRESULT STDMETHODCALLTYPE Qv70UsbDevice::QueryInterface(REFIID, void**) {
    return E_NOINTERFACE;
}

// The other methods test m_handle against null, so resetting it is what marks the object closed. A
// second call finds null and does nothing.
void Qv70UsbDevice::CloseHandleIfOpen() {
    if (m_handle) {
        ::CloseHandle(m_handle);
        m_handle = nullptr;
    }
}

// The request is synchronous, with no OVERLAPPED. The const_cast matches DeviceIoControl's
// non-const input parameter. `returned` must not be null, because it is cleared before the
// request.
bool Qv70UsbDevice::Control(DWORD code, const void* input, DWORD inputLength, void* output,
                            DWORD outputLength, DWORD* returned) {
    *returned = 0;
    return ::DeviceIoControl(m_handle, code, const_cast<void*>(input), inputLength, output, outputLength,
                             returned, nullptr) != FALSE;
}

// A successful request with the wrong reply length still fails. For example, GetFreeSpace asks for
// 4 bytes, so a 2-byte reply gives false.
bool Qv70UsbDevice::ControlExact(DWORD code, const void* input, DWORD inputLength, void* output,
                                 DWORD outputLength) {
    DWORD returned = 0;
    return Control(code, input, inputLength, output, outputLength, &returned) && returned == outputLength;
}

// Reads into a local first, so *word is written only when exactly 2 bytes came back.
bool Qv70UsbDevice::ControlWord(DWORD code, const void* input, DWORD inputLength, WORD* word) {
    WORD reply = 0;
    if (!ControlExact(code, input, inputLength, &reply, sizeof reply))
        return false;
    *word = reply;
    return true;
}

// Refuses while any handle is open, whether from Open or from a file open, so the caller must
// Close first. The share mode allows other readers and writers, unlike OpenFile's 0.
bool Qv70UsbDevice::Open(DWORD deviceIndex) {
    if (m_handle)
        return false;
    const std::optional<std::string> path = FindUnitInterfacePath(deviceIndex);
    if (!path)
        return false;
    HANDLE handle =
        ::CreateFileA(path->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    m_handle = handle;
    return true;
}

bool Qv70UsbDevice::Close() {
    CloseHandleIfOpen();
    return true;
}

// The command goes out as a 2-byte input record. With a null reply, the word is read and dropped.
bool Qv70UsbDevice::SendCommand(WORD command, WORD* reply) {
    if (!m_handle)
        return false;
    WORD word = 0;
    if (!ControlWord(IOCTL_QV70_COMMAND, &command, sizeof command, &word))
        return false;
    if (reply)
        *reply = word;
    return true;
}

// The mode word is passed on unchecked. Success needs the reply word 0: a busy answer of 0x0080
// gives false.
bool Qv70UsbDevice::SetMode(WORD mode) {
    if (!m_handle)
        return false;
    WORD status = 0;
    return ControlWord(IOCTL_QV70_SET_MODE, &mode, sizeof mode, &status) && status == kQv70SetModeAccepted;
}

// A unit that really answers 0xFFFF cannot be told apart from a failed request.
WORD Qv70UsbDevice::GetStatus() {
    WORD status = 0;
    if (!m_handle || !ControlWord(IOCTL_QV70_GET_STATUS, nullptr, 0, &status))
        return kQv70StatusFailed;
    return status;
}

// The 6 bytes land straight in the caller's buffer, laid out as QV70_MEDIA_ID.
bool Qv70UsbDevice::GetMediaId(BYTE mediaId[6]) {
    if (!m_handle || !mediaId)
        return false;
    return ControlExact(IOCTL_QV70_GET_MEDIA_ID, nullptr, 0, mediaId, kQv70MediaIdBytes);
}

DWORD Qv70UsbDevice::GetSlotEntry(WORD slot, BYTE entry[32]) {
    // Without a handle the request could only fail: the same answer, sent to no one.
    if (!m_handle)
        return ERROR_GEN_FAILURE;
    QV70_SLOT_ENTRY_REPLY reply{};
    DWORD returned = 0;
    if (!Control(IOCTL_QV70_GET_SLOT_ENTRY, &slot, sizeof slot, &reply, sizeof reply, &returned))
        return ERROR_GEN_FAILURE;
    // A 34-byte reply means a file entry. The 32 entry bytes after the marker word are copied, and
    // the marker's value is not checked.
    if (returned == sizeof reply) {
        if (entry)
            std::memcpy(entry, reply.entry, sizeof reply.entry);
        return ERROR_SUCCESS;
    }
    // A 2-byte reply leaves the status word in reply.marker. The mapping is 0 to
    // ERROR_FILE_NOT_FOUND, 2 to ERROR_BAD_ARGUMENTS, 0x0080 to ERROR_BUSY, and any other word,
    // such as 5, to ERROR_ACCESS_DENIED.
    if (returned == kQv70WordRecordBytes)
        return MapWord(kSlotStatusResults, reply.marker, ERROR_ACCESS_DENIED);
    return ERROR_GEN_FAILURE;
}

// kQv70FreeSpaceUnknown (0xFFFFFFFF) comes back with true, so the caller has to test for it.
bool Qv70UsbDevice::GetFreeSpace(DWORD* freeBytes) {
    if (!m_handle || !freeBytes)
        return false;
    return ControlExact(IOCTL_QV70_GET_FREE_SPACE, nullptr, 0, freeBytes, sizeof *freeBytes);
}

// The path is the interface path, a backslash, then the name. A null name leaves the path ending
// in the separator. When no unit is found for deviceIndex, it returns ERROR_NOT_READY before the
// current handle is touched. The share mode is 0, and the open works whether or not Open ran
// before.
DWORD Qv70UsbDevice::OpenFile(DWORD deviceIndex, LPCSTR fileName, DWORD access, DWORD otherFailure) {
    const std::optional<std::string> interfacePath = FindUnitInterfacePath(deviceIndex);
    if (!interfacePath)
        return ERROR_NOT_READY;
    const std::string path = *interfacePath + kQv70FileNameSeparator + (fileName ? fileName : "");
    // The driver takes one handle per unit: a handle left open would make
    // this open fail as busy and stay open until the object goes.
    CloseHandleIfOpen();
    HANDLE handle =
        ::CreateFileA(path.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return OpenFailureResult(::GetLastError(), otherFailure);
    m_handle = handle;
    return ERROR_SUCCESS;
}

// A refusal other than busy, write protect or too many open files becomes ERROR_FILE_NOT_FOUND.
DWORD Qv70UsbDevice::OpenFileForRead(DWORD deviceIndex, LPCSTR fileName) {
    return OpenFile(deviceIndex, fileName, GENERIC_READ, ERROR_FILE_NOT_FOUND);
}

// A refusal other than busy, write protect or too many open files becomes ERROR_FILE_EXISTS.
DWORD Qv70UsbDevice::OpenFileForWrite(DWORD deviceIndex, LPCSTR fileName) {
    return OpenFile(deviceIndex, fileName, GENERIC_WRITE, ERROR_FILE_EXISTS);
}

bool Qv70UsbDevice::CloseFile() {
    CloseHandleIfOpen();
    return true;
}

bool Qv70UsbDevice::ReadFileData(void* buffer, DWORD length) {
    if (!m_handle)
        return false;
    DWORD read = 0;
    // A short read leaves the rest of the buffer stale: that is a failure.
    return ::ReadFile(m_handle, buffer, length, &read, nullptr) && read == length;
}

// A refused write and a short write both give STG_E_WRITEFAULT, for example 512 bytes asked for
// and 300 written.
DWORD Qv70UsbDevice::WriteFileData(const void* buffer, DWORD length) {
    if (!m_handle)
        return ERROR_DEVICE_NOT_AVAILABLE;
    DWORD written = 0;
    if (!::WriteFile(m_handle, buffer, length, &written, nullptr) || written != length)
        return STG_E_WRITEFAULT;
    return ERROR_SUCCESS;
}

// END_WRITE sends and expects no record. *byteCount receives the returned count whether or not the
// request succeeded.
DWORD Qv70UsbDevice::EndWrite(DWORD* byteCount) {
    if (!m_handle)
        return ERROR_DEVICE_NOT_AVAILABLE;
    DWORD returned = 0;
    const bool done = Control(IOCTL_QV70_END_WRITE, nullptr, 0, nullptr, 0, &returned);
    if (byteCount)
        *byteCount = returned;
    return done ? ERROR_SUCCESS : STG_E_WRITEFAULT;
}

bool Qv70UsbDevice::GetFileSize(DWORD* fileSize) {
    if (!m_handle || !fileSize)
        return false;
    return ControlExact(IOCTL_QV70_GET_FILE_SIZE, nullptr, 0, fileSize, sizeof *fileSize);
}

// A failed request, or a reply that is not 2 bytes, gives ERROR_GEN_FAILURE before any status word
// is mapped.
DWORD Qv70UsbDevice::DeleteFile(LPCSTR fileName) {
    if (!m_handle)
        return ERROR_DEVICE_NOT_AVAILABLE;
    WORD status = 0;
    if (!ControlWord(IOCTL_QV70_DELETE_FILE, fileName, NameLength(fileName), &status))
        return ERROR_GEN_FAILURE;
    return MapWord(kDeleteResults, status, ERROR_GEN_FAILURE);
}

// No reply record is expected, so the result is true whenever the driver completes the request.
bool Qv70UsbDevice::SelectPlayFile(LPCSTR fileName) {
    if (!m_handle)
        return false;
    DWORD returned = 0;
    return Control(IOCTL_QV70_SELECT_PLAY_FILE, fileName, NameLength(fileName), nullptr, 0, &returned);
}

// A failed request gives ERROR_ACCESS_DENIED, while an unknown word gives ERROR_GEN_FAILURE.
// Starting the format maps 0x0100 to ERROR_CONTINUE, and ERROR_SUCCESS never comes back.
DWORD Qv70UsbDevice::StartFormat() {
    if (!m_handle)
        return ERROR_DEVICE_NOT_AVAILABLE;
    WORD status = 0;
    if (!ControlWord(IOCTL_QV70_FORMAT, nullptr, 0, &status))
        return ERROR_ACCESS_DENIED;
    return MapWord(kFormatResults, status, ERROR_GEN_FAILURE);
}

// The caller's buffer must hold 530 bytes: 512 data bytes, 16 redundant bytes, then the status
// word at offset 528.
bool Qv70UsbDevice::ReadPage(DWORD page, BYTE pageAndStatus[530]) {
    if (!m_handle || !pageAndStatus)
        return false;
    return ControlExact(IOCTL_QV70_READ_PAGE, &page, sizeof page, pageAndStatus, kQv70ReadPageReplyBytes);
}

// The page number and the 528 page bytes go out as one packed 532-byte record on
// IOCTL_QV70_WRITE_PAGE. *status receives the 2-byte reply.
bool Qv70UsbDevice::WritePage(DWORD page, const BYTE data[528], WORD* status) {
    if (!m_handle || !data || !status)
        return false;
    QV70_WRITE_PAGE_INPUT input;
    input.pageNumber = page;
    std::memcpy(input.page, data, sizeof input.page);
    return ControlExact(IOCTL_QV70_WRITE_PAGE, &input, sizeof input, status, sizeof *status);
}

// The block number goes out as a 4-byte record, and *status receives the 2-byte reply.
bool Qv70UsbDevice::EraseBlock(DWORD block, WORD* status) {
    if (!m_handle || !status)
        return false;
    return ControlExact(IOCTL_QV70_ERASE_BLOCK, &block, sizeof block, status, sizeof *status);
}

} // namespace qv70::devlib
