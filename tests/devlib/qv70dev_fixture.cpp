/*
 * Runs each test against the device library loaded with dlopen. Once per process, it sets up two
 * simulated units, the stub driver and the library. Before each test it clears the stub's script
 * and creates a device object. After each test it releases that object and checks that no handle
 * outlived it. Answer and AnswerWord fill the script's reply slots.
 */
#include "qv70dev_fixture.h"

#include "scratch_dir.h"
#include "stand_in_bus.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace qv70::test {

void Qv70devTest::SetUpTestSuite() {
    // The scratch directory is a function-local static, so it stays for the whole process and is
    // created on the first call only.
    static ScratchDir scratch(QV70_TEST_TMP);
    // A non-null library means an earlier suite already did the setup, so later suites reuse the
    // loaded library and script.
    if (library)
        return;
    ConfigureSimulatedUnits(scratch.Path(), 2);
    setenv("QV70_UNIT_DRIVER", QV70_STUB_DRIVER, 1);
    // Our own reference keeps the script alive while the kernel loads and unloads the driver.
    void* stub = dlopen(QV70_STUB_DRIVER, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(stub, nullptr) << dlerror();
    // This script, living in the stub driver, is what SetUp resets and Answer fills.
    script = reinterpret_cast<Qv70StubScriptFn>(dlsym(stub, "Qv70StubScriptOf"))();
    library = dlopen(QV70_DEVLIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
}

void Qv70devTest::SetUp() {
    ASSERT_NE(script, nullptr);
    *script = Qv70StubScript{};
    // The script was reset on the line above, so the object starts with no scripted replies from
    // an earlier test.
    device = NewDevice();
    ASSERT_NE(device, nullptr);
}

void Qv70devTest::TearDown() {
    if (device)
        device->Release();
    // Runs even when SetUp failed before creating the device, because script was checked non-null
    // there.
    EXPECT_EQ(script->openHandles, 0) << "a handle outlived its object";
}

IQv70UsbDevice* Qv70devTest::NewDevice() {
    auto create = reinterpret_cast<Qv70CreateDeviceFn>(dlsym(library, kQv70CreateDeviceExport));
    IQv70UsbDevice* object = nullptr;
    EXPECT_EQ(create(&object), S_OK);
    return object;
}

void Qv70devTest::Answer(std::uint32_t code, std::int32_t status, std::uint32_t info, const void* bytes) {
    // One slot per code: a later Answer for the same code overwrites the earlier one.
    Qv70StubReply& reply = script->replies[Qv70StubSlot(code)];
    reply.set = true;
    reply.status = status;
    reply.info = info;
    // Zeroing first means bytes beyond info from an earlier answer never stay in the reply; with
    // null bytes the reply is info zero bytes.
    std::memset(reply.bytes, 0, sizeof reply.bytes);
    if (bytes)
        std::memcpy(reply.bytes, bytes, info);
}

void Qv70devTest::AnswerWord(std::uint32_t code, std::uint16_t word) {
    // Sends the word's two bytes in host order, so info is 2.
    Answer(code, kStatusSuccess, sizeof word, &word);
}

} // namespace qv70::test
