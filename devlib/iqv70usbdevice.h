// IQv70UsbDevice: the device object shared by the manager (and qv70) and the
// device library qv70dev.  The library exports `q`, which hands out one
// object holding one reference.
//
// The order of the virtual functions below IS the binary contract between the
// two sides: never insert, remove or reorder a slot.  Slot numbers are given
// per function; tests check them against the virtual table.
//
// Result conventions:
//   bool   - true when the request went through and the reply had the
//            expected length;
//   DWORD  - a Win32 error code (win32_error.h), ERROR_SUCCESS for success;
//   WORD   - a 16-bit value read from the unit.
#pragma once

#include "unknwn.h"

struct IQv70UsbDevice : IUnknown {
    // Control phase: Open ... Close.  One handle at a time; a control phase and
    // a file phase never overlap.
    virtual bool Open(DWORD deviceIndex) = 0;                  // 3
    virtual bool Close() = 0;                                  // 4: always true
    virtual bool SendCommand(WORD command, WORD* reply) = 0;   // 5: reply may be null
    virtual bool SetMode(WORD mode) = 0;                       // 6: 0 stop, 1 play, 2 record
    virtual WORD GetStatus() = 0;                              // 7: 0xFFFF on failure
    virtual bool GetMediaId(BYTE mediaId[6]) = 0;              // 8
    virtual DWORD GetSlotEntry(WORD slot, BYTE entry[32]) = 0; // 9: entry may be null
    virtual bool GetFreeSpace(DWORD* freeBytes) = 0;           // 10
    // File phase: OpenFileForRead / OpenFileForWrite ... CloseFile.
    virtual DWORD OpenFileForRead(DWORD deviceIndex, LPCSTR fileName) = 0;  // 11
    virtual DWORD OpenFileForWrite(DWORD deviceIndex, LPCSTR fileName) = 0; // 12
    virtual bool CloseFile() = 0;                                           // 13
    virtual bool ReadFileData(void* buffer, DWORD length) = 0;              // 14
    virtual DWORD WriteFileData(const void* buffer, DWORD length) = 0;      // 15
    virtual DWORD EndWrite(DWORD* byteCount) = 0;                           // 16
    virtual bool GetFileSize(DWORD* fileSize) = 0;                          // 17
    virtual DWORD DeleteFile(LPCSTR fileName) = 0;                          // 18
    virtual bool SelectPlayFile(LPCSTR fileName) = 0;                       // 19
    virtual DWORD StartFormat() = 0;                                        // 20: ERROR_CONTINUE = started
    // Raw card access.
    virtual bool ReadPage(DWORD page, BYTE pageAndStatus[530]) = 0;             // 21
    virtual bool WritePage(DWORD page, const BYTE data[528], WORD* status) = 0; // 22
    virtual bool EraseBlock(DWORD block, WORD* status) = 0;                     // 23

    // Slot 24, last: used by the library's Release at count 0.  Manager and
    // library must be built with the same compiler ABI.
    virtual ~IQv70UsbDevice() = default;
};

// GetStatus when the request fails (and the inert object's answer).
constexpr WORD kQv70StatusFailed = 0xFFFF;

// Page record sizes of ReadPage and WritePage.
constexpr DWORD kQv70PageBytes = 528;
constexpr DWORD kQv70PageReplyBytes = 530;

// The library's only export: stores a new object holding one reference (or
// null) through `device` and returns an HRESULT.
using Qv70CreateDeviceFn = HRESULT (*)(IQv70UsbDevice** device);
constexpr const char kQv70CreateDeviceExport[] = "q";
