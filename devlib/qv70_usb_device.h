// Qv70UsbDevice: the device library's device object.  Each operation turns
// into a device request on the unit's driver (a control code of
// qv70_ioctl.h, or a plain read or write of the file open on the unit) and
// its outcome into the result conventions of IQv70UsbDevice.
//
// The object holds at most one handle on the unit, for control requests
// (Open) or for one file (OpenFileForRead / OpenFileForWrite); the driver
// accepts one open handle per unit.  No lock: the caller runs one operation
// at a time (the manager's user-interface thread).  Runs in user mode.
#pragma once

#include "iqv70usbdevice.h"
#include "rcobject.h"

namespace qv70::devlib {

class Qv70UsbDevice : public RCObjectRootEx<RCObjectMultiThreadModel>, public IQv70UsbDevice {
public:
    Qv70UsbDevice() = default;
    Qv70UsbDevice(const Qv70UsbDevice&) = delete;
    Qv70UsbDevice& operator=(const Qv70UsbDevice&) = delete;
    // Closes the handle if one is open.
    ~Qv70UsbDevice() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;

    bool Open(DWORD deviceIndex) override;
    bool Close() override;
    bool SendCommand(WORD command, WORD* reply) override;
    bool SetMode(WORD mode) override;
    WORD GetStatus() override;
    bool GetMediaId(BYTE mediaId[6]) override;
    DWORD GetSlotEntry(WORD slot, BYTE entry[32]) override;
    bool GetFreeSpace(DWORD* freeBytes) override;
    DWORD OpenFileForRead(DWORD deviceIndex, LPCSTR fileName) override;
    DWORD OpenFileForWrite(DWORD deviceIndex, LPCSTR fileName) override;
    bool CloseFile() override;
    bool ReadFileData(void* buffer, DWORD length) override;
    DWORD WriteFileData(const void* buffer, DWORD length) override;
    DWORD EndWrite(DWORD* byteCount) override;
    bool GetFileSize(DWORD* fileSize) override;
    DWORD DeleteFile(LPCSTR fileName) override;
    bool SelectPlayFile(LPCSTR fileName) override;
    DWORD StartFormat() override;
    bool ReadPage(DWORD page, BYTE pageAndStatus[530]) override;
    bool WritePage(DWORD page, const BYTE data[528], WORD* status) override;
    bool EraseBlock(DWORD block, WORD* status) override;

    // Whether a handle is open (for tests).
    bool HasHandle() const { return m_handle != nullptr; }

private:
    // One control request; true when it succeeded, with the returned byte
    // count in *returned.
    bool Control(DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength,
                 DWORD* returned);
    // A control request whose reply must be exactly outputLength bytes.
    bool ControlExact(DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength);
    // A control request answered by one status word; false when it failed
    // or did not return exactly 2 bytes.
    bool ControlWord(DWORD code, const void* input, DWORD inputLength, WORD* word);
    // Opens the unit's file `fileName` with `access`; closes a handle that is
    // still open first.
    DWORD OpenFile(DWORD deviceIndex, LPCSTR fileName, DWORD access, DWORD otherFailure);
    void CloseHandleIfOpen();

    HANDLE m_handle = nullptr; // the one open handle on the unit, or null
};

} // namespace qv70::devlib
