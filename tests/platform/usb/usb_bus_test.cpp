// The bus's ports: units plugged from a configuration file, unplug and
// replug at run time, a pulled cable ending in a PnP unplug, boot once.
#include "usb_test_host.h"

#include "scoped_env.h"
#include "scratch_dir.h"
#include "sim_unit.h"
#include "usb_bus.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace qv70::usb::test {
namespace {

const std::string kScratchRoot = QV70_TEST_TMP "/usb";

std::string WriteConfig(const std::filesystem::path& dir, const std::string& text) {
    const auto path = dir / "sim.conf";
    std::ofstream(path) << text;
    return path.string();
}

// The PnP manager removes a device from the bus thread's unplug; give it a
// bounded while.
bool WaitForState(NtDeviceId id, NtDeviceState wanted) {
    for (int i = 0; i < 2000 && NtQueryDeviceState(id) != wanted; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return NtQueryDeviceState(id) == wanted;
}

TEST(UsbPorts, UnitsOfAConfigurationFileArePluggedInOrder) {
    const qv70::test::ScratchDir scratch(kScratchRoot);
    const std::filesystem::path dir = scratch.Path();
    const int before = UsbPortCount();
    const std::string config = WriteConfig(dir, "unit model=QV-70R id=1 card=a.card size=16\n"
                                                "unit model=QV-70A id=1\n");
    std::string error;
    ASSERT_EQ(UsbPlugUnitsFromConfig(config, &error), STATUS_SUCCESS) << error;
    ASSERT_EQ(UsbPortCount(), before + 2);
    for (int port : {before, before + 1}) {
        ASSERT_TRUE(UsbPortChild(port));
        EXPECT_EQ(UsbPortChild(port)->HardwareId(), "USB\\VID_1209&PID_0001");
        EXPECT_NE(NtPhysicalDeviceObject(UsbPortDevice(port)), nullptr);
    }
    EXPECT_EQ(UsbPortUnit(before)->Config().modelCode, 2);
    EXPECT_TRUE(std::filesystem::exists(dir / "a.card"));
    UsbUnplugPort(before);
    UsbUnplugPort(before + 1);
}

TEST(UsbPorts, ABadConfigurationPlugsNothing) {
    const qv70::test::ScratchDir scratch(kScratchRoot);
    const std::filesystem::path dir = scratch.Path();
    const int before = UsbPortCount();
    const std::string config = WriteConfig(dir, "unit id=1\nunit id=300\n");
    std::string error;
    EXPECT_EQ(UsbPlugUnitsFromConfig(config, &error), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(error, config + ":2: bad value '300' for id (a number from 0 to 255)");
    EXPECT_EQ(UsbPortCount(), before);
}

TEST(UsbPorts, UnplugAndReplug) {
    const qv70::test::ScratchDir scratch(kScratchRoot);
    const std::filesystem::path dir = scratch.Path();
    qv70::unitsim::UnitConfig config;
    config.cardPath = (dir / "u.card").string();
    config.sizeMb = 16;
    int port = -1;
    UsbPlugUnit(qv70::unitsim::SimUnit::Create(config), &port);
    const NtDeviceId first = UsbPortDevice(port);
    {
        UsbTestHost host(NtPhysicalDeviceObject(first));
        ASSERT_EQ(host.Configure(), STATUS_SUCCESS);
    }
    EXPECT_EQ(UsbUnplugPort(port), STATUS_SUCCESS);
    EXPECT_FALSE(UsbPortChild(port));
    EXPECT_EQ(UsbUnplugPort(port), STATUS_NO_SUCH_DEVICE);
    EXPECT_TRUE(WaitForState(first, NtDeviceState::Removed));

    EXPECT_NE(UsbReplugPort(port), STATUS_DEVICE_BUSY);
    const NtDeviceId second = UsbPortDevice(port);
    EXPECT_NE(second, first);
    UsbTestHost host(NtPhysicalDeviceObject(second));
    EXPECT_EQ(host.Configure(), STATUS_SUCCESS);
    EXPECT_EQ(UsbReplugPort(port), STATUS_DEVICE_BUSY);
    UsbUnplugPort(port);
}

TEST(UsbPorts, APulledCableEndsInAnUnplug) {
    qv70::unitsim::UnitConfig config; // no card
    int port = -1;
    UsbPlugUnit(qv70::unitsim::SimUnit::Create(config), &port);
    const NtDeviceId device = UsbPortDevice(port);
    UsbPortChild(port)->Disconnect();
    EXPECT_TRUE(WaitForState(device, NtDeviceState::Removed));
    EXPECT_FALSE(UsbPortChild(port));
    EXPECT_NE(UsbReplugPort(port), STATUS_DEVICE_BUSY); // the pulled child was let go
    EXPECT_TRUE(UsbPortChild(port));
    UsbUnplugPort(port);
}

TEST(UsbPorts, BootPlugsTheConfiguredUnitsOnce) {
    const qv70::test::ScratchDir scratch(kScratchRoot);
    const std::filesystem::path dir = scratch.Path();
    const std::string config = WriteConfig(dir, "unit id=7\n");
    const qv70::test::ScopedEnv simConfig("QV70_SIM_CONFIG", config);
    const int before = UsbPortCount();
    std::string error;
    EXPECT_EQ(UsbBootSimulatedUnits(&error), STATUS_SUCCESS) << error;
    EXPECT_EQ(UsbPortCount(), before + 1);
    EXPECT_EQ(UsbBootSimulatedUnits(&error), STATUS_SUCCESS);
    EXPECT_EQ(UsbPortCount(), before + 1);
    EXPECT_EQ(UsbPortUnit(before)->Config().unitNumber, 7);
    UsbUnplugPort(before);
}

} // namespace
} // namespace qv70::usb::test
