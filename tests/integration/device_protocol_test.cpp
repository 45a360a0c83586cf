// The device protocol sequences over the library loaded with dlopen and the
// stub unit driver: how identity, free space and card presence are read from
// the unit's answers, and that every sequence closes the unit again.
#include "device_protocol.h"
#include "qv70_ioctl.h"
#include "qv70dev_fixture.h"

#include <vector>

namespace qv70::test {
namespace {

using DeviceProtocol = Qv70devTest;

// These word helpers need no device: ModelCodeFromStatus takes the status's high byte (0x0380
// gives 3), and UnitNumberFromReply takes the high byte less one, so 0x0800 gives 8 − 1 = 7 and 0
// wraps to 0xFF. Code 6 names no model.
TEST(DeviceProtocolWords, ModelAndUnitNumber) {
    EXPECT_STREQ(ModelNameForCode(0), "QV-70S");
    EXPECT_STREQ(ModelNameForCode(4), "QV-70A");
    EXPECT_STREQ(ModelNameForCode(5), "QV-70BU");
    EXPECT_EQ(ModelNameForCode(6), nullptr);
    EXPECT_EQ(ModelCodeFromStatus(0x0380), 3);
    EXPECT_EQ(UnitNumberFromReply(0x0100), 0);
    EXPECT_EQ(UnitNumberFromReply(0x0800), 7);
    EXPECT_EQ(UnitNumberFromReply(0), 0xFF) << "reply 0 wraps";
}

TEST_F(DeviceProtocol, IdentifyReadsModelUnitAndFirmware) {
    // Status 0x0400 has high byte 4, the code whose model IsQv70A accepts; unit reply 0x0300 gives
    // 3 − 1 = 2; the firmware word is passed through as it is.
    AnswerWord(IOCTL_QV70_GET_STATUS, 0x0400);
    script->commandSet[kCmdLeaveTest] = script->commandSet[kCmdSelectOperating] = true;
    script->commandSet[kCmdUnitNumber] = true;
    script->commandReply[kCmdUnitNumber] = 0x0300;
    script->commandSet[kCmdFirmwareVersion] = true;
    script->commandReply[kCmdFirmwareVersion] = 512;
    script->commandSet[kCmdPlayRoutingA] = true;

    const auto identity = IdentifyUnit(*device, 1);
    ASSERT_TRUE(identity);
    EXPECT_STREQ(identity->modelName, "QV-70A");
    EXPECT_TRUE(identity->IsQv70A());
    EXPECT_EQ(identity->unitNumber, 2);
    EXPECT_EQ(identity->firmwareVersion, 512);
    // Five commands in all, the last being the A routing command chosen for this model, and the
    // sequence must close every handle it opened.
    EXPECT_EQ(script->commandsSent, 5) << "16, 17, 19, 20, then the routing command";
    EXPECT_EQ(script->lastInput[0], kCmdPlayRoutingA);
    EXPECT_EQ(script->openHandles, 0);
}

TEST_F(DeviceProtocol, IdentifyWithSilentUnit) {
    // Nothing is scripted, so every answer reads as missing: an identity still comes back, but
    // with no model, unit number or firmware, and the plain routing command goes last. Index 2 has
    // no unit, so it gets no identity at all.
    const auto identity = IdentifyUnit(*device, 0);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->modelName, nullptr) << "status 0xFFFF names no model";
    EXPECT_FALSE(identity->unitNumber);
    EXPECT_FALSE(identity->firmwareVersion);
    EXPECT_EQ(script->lastInput[0], kCmdPlayRouting);
    EXPECT_FALSE(IdentifyUnit(*device, 2)) << "no unit at index 2";
}

TEST_F(DeviceProtocol, AUnitThatStaysStoppingIsWaitedForAndNamesNoModel) {
    // 0x0080 has high byte 0: read as a status it would say "QV-70S".
    AnswerWord(IOCTL_QV70_GET_STATUS, kStatusStopping);
    script->commandSet[kCmdLeaveTest] = script->commandSet[kCmdSelectOperating] = true;
    std::vector<std::uint32_t> sleeps;
    // The sleeper is injected, so waits are recorded instead of slept: a unit that stays stopping
    // gets kStoppingRetries sleeps of kStoppingRetryMs each, then keeps its stopping status and
    // names no model.
    const auto identity = IdentifyUnit(*device, 0, [&sleeps](std::uint32_t ms) { sleeps.push_back(ms); });
    ASSERT_TRUE(identity);
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>(kStoppingRetries, kStoppingRetryMs)));
    EXPECT_EQ(identity->status, kStatusStopping);
    EXPECT_EQ(identity->modelName, nullptr);
    EXPECT_FALSE(identity->IsQv70A());
    EXPECT_EQ(script->openHandles, 0);

    // A settled status of 0x0200 names a model at once, with no wait.
    AnswerWord(IOCTL_QV70_GET_STATUS, 0x0200);
    sleeps.clear();
    EXPECT_STREQ(IdentifyUnit(*device, 0, [&sleeps](std::uint32_t ms) { sleeps.push_back(ms); })->modelName,
                 "QV-70R");
    EXPECT_TRUE(sleeps.empty()) << "a settled unit is not waited for";
}

TEST_F(DeviceProtocol, FreeSpaceAndCard) {
    // Free space comes back only from a successful answer that is not kQv70FreeSpaceUnknown, and
    // never for index 2, where there is no unit.
    EXPECT_FALSE(ReadFreeBytes(*device, 0)) << "request fails";
    const std::uint32_t unknown = kQv70FreeSpaceUnknown;
    Answer(IOCTL_QV70_GET_FREE_SPACE, kStatusSuccess, 4, &unknown);
    EXPECT_FALSE(ReadFreeBytes(*device, 0));
    const std::uint32_t free = 1000000;
    Answer(IOCTL_QV70_GET_FREE_SPACE, kStatusSuccess, 4, &free);
    EXPECT_EQ(ReadFreeBytes(*device, 0), free);
    EXPECT_FALSE(ReadFreeBytes(*device, 2));

    // A card counts as present only once the media-id request answers with its 6 bytes;
    // IsUnitReachable is true for index 1 and false for index 2, where there is no unit.
    EXPECT_FALSE(IsCardPresent(*device, 0));
    const BYTE id[6] = {0x98, 0x75, 32, 0, 0, 8};
    Answer(IOCTL_QV70_GET_MEDIA_ID, kStatusSuccess, 6, id);
    EXPECT_TRUE(IsCardPresent(*device, 0));
    EXPECT_TRUE(IsUnitReachable(*device, 1));
    EXPECT_FALSE(IsUnitReachable(*device, 2));
}

TEST_F(DeviceProtocol, SequencesLeaveAHeldHandleAlone) {
    // device holds unit 0 open, so the second device cannot open it and both sequences fail; the
    // open-handle count staying at 1 shows they did not close a handle they never opened.
    ASSERT_TRUE(device->Open(0));
    IQv70UsbDevice* other = NewDevice();
    EXPECT_FALSE(IsUnitReachable(*other, 0)) << "the driver refuses the second handle";
    EXPECT_FALSE(IdentifyUnit(*other, 0));
    other->Release();
    EXPECT_EQ(script->openHandles, 1);
    device->Close();
}

} // namespace
} // namespace qv70::test
