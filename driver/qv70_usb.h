// CQv70UsbDevice: the unit's device class in the driver QV70_USB.
//
// On top of the generic USB function device it adds the one-handle rule, the
// file channel (a handle opened with a file name streams that file on the
// unit's card over the bulk pipes), the unit's control codes and the mapping
// of the unit's status words onto system status codes.
//
// Environment: kernel mode. Dispatch routines run at PASSIVE_LEVEL in the
// caller's thread and wait for their transfers without a time-out; only the
// completion of a file read runs at DISPATCH_LEVEL.
#pragma once

#include "GenUsb.h"

// Not among the stand-in kernel's named statuses; the platform's value.
constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = NtStatus(0xC0000182);

// The unit's vendor requests (recipient device). IN: device to host data stage.
enum QV70_VENDOR_REQUEST : UCHAR {
    QV70_RQ_READ_RANGE = 0x80,     // OUT, no data: wValue start, wIndex length; bytes follow on 0x81
    QV70_RQ_READ_PAGE = 0x81,      // IN 2: status; 528 page bytes follow on 0x81
    QV70_RQ_WRITE_PAGE_ALT = 0x82, // IN 2: 0 = ready for the page data
    QV70_RQ_ERASE_BLOCK = 0x83,    // IN 2: status
    QV70_RQ_WRITE_PAGE = 0x84,     // IN 2: 0 = ready for the page data
    QV70_RQ_GET_MEDIA_ID = 0x85,   // IN 6
    QV70_RQ_FORMAT = 0x86,         // IN 2
    QV70_RQ_SET_MODE = 0xE0,       // IN 2
    QV70_RQ_COMMAND = 0xF0,        // IN 2: reply
    QV70_RQ_GET_SLOT_ENTRY = 0xF1, // IN up to 32: a directory entry, or a 2-byte status word
    QV70_RQ_OPEN_READ = 0xF2,      // IN 6: verdict, file size
    QV70_RQ_OPEN_WRITE = 0xF3,     // IN 2: verdict
    QV70_RQ_DELETE_FILE = 0xF4,    // IN 2
    QV70_RQ_GET_FREE_SPACE = 0xFD, // IN 4
    QV70_RQ_SET_NAME = 0xFE,       // OUT: the name, no terminator
    QV70_RQ_GET_STATUS = 0xFF,     // IN 2
};

constexpr UCHAR QV70_EP_BULK_IN = 0x81;
constexpr UCHAR QV70_EP_BULK_OUT = 0x02;
constexpr UCHAR QV70_EP_TXD = 0x84;

constexpr ULONG QV70_PACKET_STAGING = 64;   // bytes of the write path's staging buffer
constexpr ULONG QV70_MAX_NAME_LENGTH = 255; // longest file name sent to the unit

// m_wFileMode / m_wFileState.
enum : USHORT { QV70_FILE_NONE = 0, QV70_FILE_WRITE = 1, QV70_FILE_READ = 2 };
enum : USHORT { QV70_FILE_OPEN = 1, QV70_FILE_FINISHED = 2 };

class CQv70UsbDevice : public CGenUsbDevice {
public:
    CQv70UsbDevice() = default;

    const DISPATCH_ENTRY* GetDispatchTable() override;
    NTSTATUS RegisterDeviceInterface() override;
    NTSTATUS OnAfterCreate() override;
    NTSTATUS CreateAtAddDevice(CDriverObject* driver, PDEVICE_OBJECT physicalDeviceObject) override;
    NTSTATUS OnCreate(ULONG phase, CRequest* request, PFILE_OBJECT file) override;
    NTSTATUS OnClose(ULONG phase, CRequest* request, PFILE_OBJECT file) override;
    NTSTATUS OnCleanup(ULONG phase, CRequest* request) override;
    NTSTATUS OnReadDirect(ULONG phase, CRequest* request, PMDL mdl, ULONG length) override;
    NTSTATUS OnWriteDirect(ULONG phase, CRequest* request, PMDL mdl, ULONG length) override;
    void OnRemove() override;

    // Used by the control-code handlers (qv70_usb_ioctl.cpp).
    NTSTATUS VendorIn(UCHAR request, USHORT value, USHORT index, PVOID buffer, ULONG length, ULONG* received);
    NTSTATUS VendorOut(UCHAR request, USHORT value, USHORT index, PVOID buffer, ULONG length);
    // QV70_RQ_SET_NAME; a name longer than QV70_MAX_NAME_LENGTH is refused.
    NTSTATUS SendName(const void* name, ULONG length);
    // QV70_RQ_GET_STATUS: the word, or a failure (fewer than 2 bytes: STATUS_UNSUCCESSFUL).
    NTSTATUS ReadStatusWord(USHORT* word);
    // Sends the waiting bytes as the file's last (short) packet and asks the unit for the result.
    NTSTATUS FinishWrite();
    NTSTATUS BulkInBuffer(PVOID buffer, ULONG length, ULONG* bytes);
    // Sends all of the buffer; fewer bytes sent is a failure.
    NTSTATUS BulkOutBuffer(PVOID buffer, ULONG length);

    // Completion of a pended file read: called by the read's request object when it goes.
    void ReadRequestGone(CRequest* request);
    NTSTATUS CancelRead(CRequest* request);

    LONG m_lOpenCount = 0;
    CKernelMutex m_Lock; // serialises open and close
    CUSBPipeInfo* m_pInPipe = nullptr;
    CUSBPipeInfo* m_pOutPipe = nullptr;
    CUSBPipeInfo* m_pTxdPipe = nullptr;
    USHORT m_wFileMode = QV70_FILE_NONE;
    USHORT m_wFileState = 0;
    ULONG m_dwFileSize = 0;
    UCHAR m_abPacket[QV70_PACKET_STAGING]{};
    USHORT m_wPacketFill = 0;

private:
    NTSTATUS OpenPipes();
    void ClosePipes();
    NTSTATUS OpenFileOnUnit(PFILE_OBJECT file, const CAnsiString& name);
    NTSTATUS WriteFileData(PMDL mdl, ULONG length, ULONG* done);
    NTSTATUS WhyWriteFailed(NTSTATUS status);
    static void ReadDone(NTSTATUS status, NTSTATUS secondStatus, ULONG bytes, PVOID context);
    void CompleteRead();
    PVOID volatile* ActiveReadSlot() { return reinterpret_cast<PVOID volatile*>(&m_pActiveRead); }
    CRequest* ActiveRead() {
        return static_cast<CRequest*>(InterlockedCompareExchangePointer(ActiveReadSlot(), nullptr, nullptr));
    }

    // The one file read in flight. Its completion and its cancellation meet here: the side that
    // comes second completes it.
    CRequest* m_pActiveRead = nullptr;
    LONG m_lReadHandshake = 0;
    NTSTATUS m_ReadStatus = STATUS_SUCCESS;
    ULONG m_uReadBytes = 0;
};
