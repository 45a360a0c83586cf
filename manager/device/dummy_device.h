// DummyDevice: the inert device object used when the device library cannot
// be loaded.  Every operation fails, so every unit looks absent; no
// out-parameter is ever touched.
#pragma once

#include "iqv70usbdevice.h"
#include "rcobject.h"
#include "win32_error.h"

namespace qv70 {

class DummyDevice : public RCObjectRootEx<RCObjectMultiThreadModel>, public IQv70UsbDevice {
public:
    // The failure answer of every code operation.
    static constexpr DWORD kFailureCode = ERROR_INVALID_ACCESS;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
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
};

// The one instance, for the life of the process; its count starts at 0 and
// its Release never deletes it.
IQv70UsbDevice& TheDummyDevice();

} // namespace qv70
