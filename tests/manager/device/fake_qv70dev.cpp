// Stand-ins for the device library, built as real loadable modules.  One
// source, four behaviours chosen at build time (FAKE_QV70DEV_KIND):
//   working    - `q` hands out an object that opens unit 0
//   no_export  - no `q` at all
//   q_fails    - `q` hands out an object but returns a failure
//   q_null     - `q` returns S_OK and no object
// Every call is written to standard output ("fake: ..."), so the program that
// loaded the module shows what happened and in which order.
#include "iqv70usbdevice.h"
#include "rcobject.h"

#include <cstdio>

#define FAKE_WORKING 1
#define FAKE_NO_EXPORT 2
#define FAKE_Q_FAILS 3
#define FAKE_Q_NULL 4

namespace {

void Log(const char* what) {
    std::printf("fake: %s\n", what);
    std::fflush(stdout);
}

class FakeDevice : public RCObjectRootEx<RCObjectMultiThreadModel>, public IQv70UsbDevice {
public:
    ~FakeDevice() override { Log("destroyed"); }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    bool Open(DWORD index) override {
        Log("Open");
        return index == 0;
    }
    bool Close() override {
        Log("Close");
        return true;
    }
    bool SendCommand(WORD, WORD*) override { return false; }
    bool SetMode(WORD) override { return false; }
    WORD GetStatus() override { return 0x1234; }
    bool GetMediaId(BYTE*) override { return false; }
    DWORD GetSlotEntry(WORD, BYTE*) override { return 0; }
    bool GetFreeSpace(DWORD*) override { return false; }
    DWORD OpenFileForRead(DWORD, LPCSTR) override { return 0; }
    DWORD OpenFileForWrite(DWORD, LPCSTR) override { return 0; }
    bool CloseFile() override { return true; }
    bool ReadFileData(void*, DWORD) override { return false; }
    DWORD WriteFileData(const void*, DWORD) override { return 0; }
    DWORD EndWrite(DWORD*) override { return 0; }
    bool GetFileSize(DWORD*) override { return false; }
    DWORD DeleteFile(LPCSTR) override { return 0; }
    bool SelectPlayFile(LPCSTR) override { return false; }
    DWORD StartFormat() override { return 0; }
    bool ReadPage(DWORD, BYTE*) override { return false; }
    bool WritePage(DWORD, const BYTE*, WORD*) override { return false; }
    bool EraseBlock(DWORD, WORD*) override { return false; }
};

} // namespace

#if FAKE_QV70DEV_KIND != FAKE_NO_EXPORT
extern "C" __attribute__((visibility("default"))) HRESULT q(IQv70UsbDevice** device) {
    Log("q");
#if FAKE_QV70DEV_KIND == FAKE_Q_NULL
    *device = nullptr;
    return S_OK;
#else
    *device = new RCObject2<FakeDevice>;
    (*device)->AddRef();
    return FAKE_QV70DEV_KIND == FAKE_Q_FAILS ? E_FAIL : S_OK;
#endif
}
#else
extern "C" __attribute__((visibility("default"))) int not_q() {
    return 0;
}
#endif
