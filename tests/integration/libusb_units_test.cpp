// Real units through libusb, end to end: qv70 started with no simulated setup
// finds a USB device on an umockdev testbed whose usbdevfs answers come from
// a simulated unit's firmware, and works with it as with any unit. Then the
// devices that are not quite units, and the cable pulled mid-transfer.
#include "fat_volume_check.h"
#include "run_process.h"
#include "scratch_dir.h"
#include "sim_config.h"
#include "sim_unit.h"
#include "usbdevfs_unit.h"
#include "wave_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace qv70::test {
namespace {

std::string Wave(std::uint32_t bytes, std::uint32_t seed = 1) {
    return NoiseWave(bytes - kCanonicalWaveHeaderBytes, seed);
}

class LibusbUnits : public ::testing::Test {
protected:
    // The same unit each time: plugging again is the cable going back in.
    std::shared_ptr<unitsim::SimUnit> Unit() {
        if (!unit) {
            unitsim::UnitConfig config;
            config.cardPath = scratch / "unit0.card";
            config.sizeMb = 16;
            unit = unitsim::SimUnit::Create(config);
        }
        return unit;
    }

    void Plug(UsbdevfsFaults faults = {}) {
        device.reset(); // one testbed and one unit on the card at a time
        device = std::make_unique<UsbdevfsUnit>(Unit(), faults);
    }

    // qv70 as a user runs it on a machine with a unit plugged in: no setup
    // named, no standard input.
    ProcessResult Qv70(const std::string& args, const std::string& asUser = "") {
        return RunProcess(asUser + "env -u QV70_SIM_CONFIG " + device->PreloadPrefix() +
                          "QV70_UNIT_DRIVER=" + ShellQuote(QV70_USB_DRIVER) + " timeout 120 " +
                          ShellQuote(QV70_CLI) + " " + args + " </dev/null 2>&1");
    }
    std::string MakeFile(const std::string& name, const std::string& bytes) {
        const std::string path = scratch / name;
        WriteFileBytes(path, bytes);
        return path;
    }
    void ExpectCleanCard(const std::set<std::string>& names) {
        device.reset(); // the unit lets go of its card
        unit.reset();
        const std::string image = scratch / "volume.img";
        const auto extract =
            RunProcess(ShellQuote(QV70_CLI) + " sim fat-image " + ShellQuote(scratch / "unit0.card") + " " +
                       ShellQuote(image) + " 2>&1");
        ASSERT_EQ(extract.exitCode, 0) << extract.output;
        ExpectCleanFatVolume(image, names);
    }

    ScratchDir scratch{QV70_TEST_TMP};
    std::shared_ptr<unitsim::SimUnit> unit;
    std::unique_ptr<UsbdevfsUnit> device;
};

TEST_F(LibusbUnits, UnitsPutGetAndRmWorkThroughLibusb) {
    Plug();
    const auto units = Qv70("units --json");
    ASSERT_EQ(units.exitCode, 0) << units.output;
    const auto listed = nlohmann::json::parse(units.output);
    ASSERT_EQ(listed.size(), 1u) << units.output;
    EXPECT_EQ(listed[0]["model"], "QV-70A");
    EXPECT_EQ(listed[0]["card"], true);

    const std::string bytes = Wave(70000);
    const auto put = Qv70("put " + ShellQuote(MakeFile("REAL.WAV", bytes)) + " --slot 0");
    ASSERT_EQ(put.exitCode, 0) << put.output;
    const std::string back = scratch / "back.wav";
    const auto get = Qv70("get --slot 0 " + ShellQuote(back));
    ASSERT_EQ(get.exitCode, 0) << get.output;
    EXPECT_TRUE(ReadFileBytes(back) == bytes) << "byte-identical";

    const auto keep = Qv70("put " + ShellQuote(MakeFile("KEEP.WAV", Wave(3000, 2))) + " --slot 1");
    ASSERT_EQ(keep.exitCode, 0) << keep.output;
    const auto rm = Qv70("rm --yes --slot 0");
    ASSERT_EQ(rm.exitCode, 0) << rm.output;
    ExpectCleanCard({"KEEP.WAV", "QV70.CSV"}); // the unit keeps its slot list in QV70.CSV
}

TEST_F(LibusbUnits, ACablePulledMidTransferFailsTheCommandAndHangsNothing) {
    Plug({.pullAfterBulkBytes = 20000});
    const auto put = Qv70("put " + ShellQuote(MakeFile("PULL.WAV", Wave(200000))) + " --slot 0");
    EXPECT_EQ(put.exitCode, 1) << put.output;
    EXPECT_NE(put.output.find("Error occurred during writing."), std::string::npos) << put.output;
    EXPECT_TRUE(device->Pulled());

    // And in the middle of a read: no half-written file is left behind.
    Plug();
    const std::string bytes = Wave(200000, 3);
    const auto put2 = Qv70("put " + ShellQuote(MakeFile("READ.WAV", bytes)) + " --slot 0");
    ASSERT_EQ(put2.exitCode, 0) << put2.output;
    Plug({.pullAfterBulkBytes = 50000});
    const std::string back = scratch / "back.wav";
    const auto get = Qv70("get --slot 0 " + ShellQuote(back));
    EXPECT_EQ(get.exitCode, 1) << get.output;
    EXPECT_TRUE(device->Pulled());
    EXPECT_FALSE(FileExists(back)) << get.output;
    ExpectCleanCard({"READ.WAV", "QV70.CSV"});
}

TEST_F(LibusbUnits, DevicesThatAreNotQuiteUnitsGiveAClearErrorAndNoCrash) {
    std::vector<uint8_t> bigPackets = UsbdevfsUnit::UnitDescriptors();
    bigPackets[18 + 9 + 9 + 4] = 0x00; // endpoint 0x81: 512-byte packets
    bigPackets[18 + 9 + 9 + 5] = 0x02;
    std::vector<uint8_t> otherEndpoints = UsbdevfsUnit::UnitDescriptors();
    otherEndpoints[18 + 9 + 9 + 2] = 0x83; // no 0x81

    struct Case {
        const char* name;
        UsbdevfsFaults faults;
        const char* message;
    } const cases[] = {
        {"packets over 64",
         {.descriptors = bigPackets},
         "not a unit's descriptors: endpoint 0x81: packets of 512"},
        {"wrong endpoints", {.descriptors = otherEndpoints}, "not a unit's descriptors: no endpoint 0x81"},
        {"stalls everything", {.stallEverything = true}, "No unit found."},
    };
    for (const Case& c : cases) {
        Plug(c.faults);
        const auto units = Qv70("units");
        EXPECT_EQ(units.exitCode, 1) << c.name << ": " << units.output;
        EXPECT_NE(units.output.find(c.message), std::string::npos) << c.name << ": " << units.output;
        device.reset();
    }
}

TEST_F(LibusbUnits, PermissionDeniedOnTheDeviceNodeNamesTheUdevRule) {
    Plug();
    const auto units = Qv70("units", device->DenyAccess());
    EXPECT_EQ(units.exitCode, 1) << units.output;
    EXPECT_NE(
        units.output.find("/dev/bus/usb/001/002: permission denied; install the udev rule 70-qv70.rules"),
        std::string::npos)
        << units.output;
}

TEST(LibusbNoUnit, NoUnitAndNoSetupSaysNoUnitFoundAndNothingFromLibusb) {
    const auto units =
        RunProcess("env -u QV70_SIM_CONFIG " + ShellQuote(QV70_CLI) + " units </dev/null 2>&1");
    EXPECT_EQ(units.exitCode, 1);
    EXPECT_EQ(units.output, "No unit found.\n");
}

} // namespace
} // namespace qv70::test
