/*
 * The inert device answers every call with a fixed failure: boolean operations return false, code
 * operations kFailureCode, QueryInterface E_NOINTERFACE and GetStatus the library's failure word,
 * and no argument is read or written. TheDummyDevice hands out one static instance, whose address
 * DeviceRef compares to recognise it.
 */
#include "dummy_device.h"

namespace qv70 {

HRESULT DummyDevice::QueryInterface(REFIID, void**) {
    return E_NOINTERFACE;
}

bool DummyDevice::Open(DWORD) {
    return false;
}
bool DummyDevice::Close() {
    return false;
}
bool DummyDevice::SendCommand(WORD, WORD*) {
    return false;
}
bool DummyDevice::SetMode(WORD) {
    return false;
}
// The library's failure value, not 0: 0 is a valid status word ("finished,
// idle") and callers that poll for it would take the absent unit for a
// finished one.
WORD DummyDevice::GetStatus() {
    return kQv70StatusFailed;
}
bool DummyDevice::GetMediaId(BYTE*) {
    return false;
}
DWORD DummyDevice::GetSlotEntry(WORD, BYTE*) {
    return kFailureCode;
}
bool DummyDevice::GetFreeSpace(DWORD*) {
    return false;
}
DWORD DummyDevice::OpenFileForRead(DWORD, LPCSTR) {
    return kFailureCode;
}
DWORD DummyDevice::OpenFileForWrite(DWORD, LPCSTR) {
    return kFailureCode;
}
bool DummyDevice::CloseFile() {
    return false;
}
bool DummyDevice::ReadFileData(void*, DWORD) {
    return false;
}
DWORD DummyDevice::WriteFileData(const void*, DWORD) {
    return kFailureCode;
}
DWORD DummyDevice::EndWrite(DWORD*) {
    return kFailureCode;
}
bool DummyDevice::GetFileSize(DWORD*) {
    return false;
}
DWORD DummyDevice::DeleteFile(LPCSTR) {
    return kFailureCode;
}
bool DummyDevice::SelectPlayFile(LPCSTR) {
    return false;
}
DWORD DummyDevice::StartFormat() {
    return kFailureCode;
}
bool DummyDevice::ReadPage(DWORD, BYTE*) {
    return false;
}
bool DummyDevice::WritePage(DWORD, const BYTE*, WORD*) {
    return false;
}
bool DummyDevice::EraseBlock(DWORD, WORD*) {
    return false;
}

IQv70UsbDevice& TheDummyDevice() {
    // The function-local static is built on the first call, and the language guarantees that this
    // first construction runs only once, even when several threads call. Every caller gets the
    // same address, and IsDummy depends on that.
    static RCObject2WithoutDeleting<DummyDevice, NullStruct> s_dummy;
    return s_dummy;
}

} // namespace qv70
