// The device library as the manager gets it - qv70dev loaded with dlopen, an
// object from its export `q` - over simulated units served by the stub unit
// driver, whose script the test fills.
#pragma once

#include "iqv70usbdevice.h"
#include "qv70_stub_script.h"

#include <gtest/gtest.h>

#include <string>

namespace qv70::test {

// NTSTATUS values the stub is told to answer with.
constexpr std::int32_t kStatusSuccess = 0;
constexpr std::int32_t kStatusDeviceBusy = std::int32_t(0x80000011);
constexpr std::int32_t kStatusUnsuccessful = std::int32_t(0xC0000001);
constexpr std::int32_t kStatusAccessDenied = std::int32_t(0xC0000022);
constexpr std::int32_t kStatusNameCollision = std::int32_t(0xC0000035);
constexpr std::int32_t kStatusWriteProtected = std::int32_t(0xC00000A2);
constexpr std::int32_t kStatusTooManyFiles = std::int32_t(0xC000011F);

class Qv70devTest : public ::testing::Test {
protected:
    // Two units, the stub driver, the library; once per process.
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A new object from `q` (one reference).
    static IQv70UsbDevice* NewDevice();
    // Makes the stub answer `code` with `status` and the first `info` bytes of `bytes`.
    void Answer(std::uint32_t code, std::int32_t status, std::uint32_t info, const void* bytes = nullptr);
    void AnswerWord(std::uint32_t code, std::uint16_t word);

    static inline Qv70StubScript* script = nullptr;
    static inline void* library = nullptr;
    IQv70UsbDevice* device = nullptr;
};

} // namespace qv70::test
