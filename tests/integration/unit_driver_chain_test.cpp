// The whole chain with the unit driver QV70_USB: qv70dev loaded with dlopen,
// the platform's device calls, the stand-in kernel, the driver, the bus and
// two simulated units with formatted cards made by `qv70 sim init`.
#include "device_protocol.h"
#include "iqv70usbdevice.h"
#include "run_process.h"
#include "scratch_dir.h"
#include "stand_in_bus.h"
#include "win32_error.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qv70::test {
namespace {

// The whole suite shares one scratch folder, one simulated setup and one loaded library. Only the
// device object is new for each test.
class UnitDriverChain : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder is static, so the simulated cards stay on disk for as long as the process
        // runs.
        static ScratchDir scratch(QV70_TEST_TMP);
        // SetUpTestSuite may run more than once. Once the library is loaded, the setup is not
        // redone.
        if (library)
            return;
        const auto init = RunProcess(ShellQuote(QV70_CLI) + " sim init " + ShellQuote(scratch / "sim") +
                                     " --units 2 --model QV-70R");
        ASSERT_EQ(init.exitCode, 0) << init.output;
        // Both variables are set before dlopen and before any device is created, so the library
        // never runs without them.
        setenv("QV70_SIM_CONFIG", (scratch / "sim/sim.conf").c_str(), 1);
        setenv("QV70_UNIT_DRIVER", QV70_USB_DRIVER, 1);
        // RTLD_NOW makes an unresolved symbol fail here, at load, rather than in the middle of a
        // test.
        library = dlopen(QV70_DEVLIB, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
    }
    void SetUp() override {
        device = NewDevice();
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        if (device)
            device->Release();
        // Every test must end with no kernel handles open. An Open without its Close, or an
        // unreleased second device, shows up here.
        EXPECT_EQ(OpenKernelHandles(), 0u);
    }
    static IQv70UsbDevice* NewDevice() {
        // The device comes from the library's exported create function, looked up by name. On
        // failure the EXPECT records it and the null pointer returned makes SetUp's ASSERT stop
        // the test.
        auto create = reinterpret_cast<Qv70CreateDeviceFn>(dlsym(library, kQv70CreateDeviceExport));
        IQv70UsbDevice* object = nullptr;
        EXPECT_EQ(create(&object), S_OK);
        return object;
    }

    // Writes `data` as `name` onto unit `index` in the manager's 16 KB chunks.
    DWORD WriteUnitFile(DWORD index, const char* name, const std::vector<BYTE>& data) {
        // Writing stops at the first failing chunk, and EndWrite runs only if every chunk
        // succeeded. CloseFile runs in every case. For 100000 bytes this is six chunks of 16384
        // followed by one of 1696.
        DWORD result = device->OpenFileForWrite(index, name);
        for (size_t done = 0; result == ERROR_SUCCESS && done < data.size(); done += 16384) {
            const DWORD chunk = DWORD(std::min<size_t>(16384, data.size() - done));
            result = device->WriteFileData(data.data() + done, chunk);
        }
        DWORD count = 0;
        if (result == ERROR_SUCCESS)
            result = device->EndWrite(&count);
        device->CloseFile();
        return result;
    }

    static inline void* library = nullptr;
    IQv70UsbDevice* device = nullptr;
};

TEST_F(UnitDriverChain, IdentityOfBothUnits) {
    for (DWORD index = 0; index < 2; ++index) {
        const auto identity = IdentifyUnit(*device, index);
        ASSERT_TRUE(identity) << index;
        EXPECT_STREQ(identity->modelName, "QV-70R");
        EXPECT_EQ(identity->unitNumber, index);
        EXPECT_TRUE(identity->firmwareVersion);
        EXPECT_TRUE(IsCardPresent(*device, index));
        EXPECT_TRUE(ReadFreeBytes(*device, index));
    }
    EXPECT_FALSE(IsUnitReachable(*device, 2));
    EXPECT_EQ(device->OpenFileForRead(2, "A.WAV"), ERROR_NOT_READY);
}

TEST_F(UnitDriverChain, WriteReadBackAndDeleteAFile) {
    std::vector<BYTE> data(100000);
    // Each byte mixes its index with its 512-byte block number. A chunk written out of order or in
    // the wrong place would therefore not compare equal.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = BYTE(i * 13 + (i >> 9));
    const auto freeBefore = ReadFreeBytes(*device, 1);
    ASSERT_TRUE(freeBefore);
    ASSERT_EQ(WriteUnitFile(1, "CHAIN.WAV", data), ERROR_SUCCESS);
    EXPECT_LT(*ReadFreeBytes(*device, 1), *freeBefore);
    // A second write of a name the card already holds is refused rather than replaced.
    EXPECT_EQ(device->OpenFileForWrite(1, "CHAIN.WAV"), ERROR_FILE_EXISTS);

    ASSERT_TRUE(device->Open(1));
    bool found = false;
    for (WORD slot = 0; slot < 4; ++slot) {
        BYTE entry[32] = {};
        // The slot entry is laid out like a FAT directory entry: an 11-byte space-padded 8.3 name,
        // and the size as four bytes at offset 28.
        if (device->GetSlotEntry(slot, entry) == ERROR_SUCCESS &&
            std::memcmp(entry, "CHAIN   WAV", 11) == 0) {
            DWORD size = 0;
            std::memcpy(&size, entry + 28, 4);
            EXPECT_EQ(size, data.size());
            found = true;
        }
    }
    EXPECT_TRUE(found);
    device->Close();

    ASSERT_EQ(device->OpenFileForRead(1, "CHAIN.WAV"), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_TRUE(device->GetFileSize(&size));
    EXPECT_EQ(size, data.size());
    std::vector<BYTE> back(data.size());
    for (size_t done = 0; done < back.size(); done += 16384) {
        const DWORD chunk = DWORD(std::min<size_t>(16384, back.size() - done));
        ASSERT_TRUE(device->ReadFileData(back.data() + done, chunk)) << done;
    }
    device->CloseFile();
    EXPECT_EQ(back, data);

    // The file was written only to unit 1, so unit 0's card does not have it.
    EXPECT_EQ(device->OpenFileForRead(0, "CHAIN.WAV"), ERROR_FILE_NOT_FOUND) << "the other unit's card";
    ASSERT_TRUE(device->Open(1));
    EXPECT_EQ(device->DeleteFile("CHAIN.WAV"), ERROR_SUCCESS);
    // A second delete of the same name finds nothing.
    EXPECT_EQ(device->DeleteFile("CHAIN.WAV"), ERROR_FILE_NOT_FOUND);
    device->Close();
}

TEST_F(UnitDriverChain, OneHandlePerUnit) {
    ASSERT_TRUE(device->Open(0));
    IQv70UsbDevice* other = NewDevice();
    // While the first device holds unit 0, a second device can neither open it nor start a file
    // read on it.
    EXPECT_FALSE(other->Open(0));
    EXPECT_EQ(other->OpenFileForRead(0, "QV70.CSV"), ERROR_BUSY);
    EXPECT_TRUE(other->Open(1)) << "the other unit is free";
    other->Release();
    // Releasing the second device must not disturb the first device's open unit 0.
    EXPECT_NE(device->GetStatus(), kQv70StatusFailed) << "the first handle is unaffected";
    device->Close();
}

TEST_F(UnitDriverChain, CardOperations) {
    ASSERT_TRUE(device->Open(0));
    BYTE id[6] = {};
    EXPECT_TRUE(device->GetMediaId(id));
    std::vector<BYTE> page(530);
    EXPECT_TRUE(device->ReadPage(0, page.data()));
    WORD reply = 0;
    EXPECT_TRUE(device->SendCommand(kCmdUnitNumber, &reply));
    EXPECT_EQ(UnitNumberFromReply(reply), 0);
    EXPECT_TRUE(device->SetMode(0));
    // ERROR_CONTINUE means the format has started but not finished. Its end is found by polling.
    EXPECT_EQ(device->StartFormat(), ERROR_CONTINUE);
    WORD status = 0x0100;
    // Polls at most 100 times, stopping at 0 or at the failed status. The test then requires 0.
    for (int poll = 0; poll < 100 && status != 0 && status != kQv70StatusFailed; ++poll)
        status = device->GetStatus();
    EXPECT_EQ(status, 0) << "the format ends";
    device->Close();
}

TEST_F(UnitDriverChain, UnplugBetweenOperations) {
    ASSERT_TRUE(device->Open(0));
    device->Close();
    // The device is closed before the unplug. Afterwards only one unit remains, and it takes index
    // 0.
    ASSERT_TRUE(UnplugUnit(0));
    EXPECT_TRUE(device->Open(0)) << "the second unit is index 0 now";
    device->Close();
    EXPECT_FALSE(device->Open(1));
    // Replugging brings a second unit back, and index 1 opens again.
    ASSERT_TRUE(ReplugUnit(0));
    EXPECT_TRUE(device->Open(1));
    device->Close();
}

} // namespace
} // namespace qv70::test
