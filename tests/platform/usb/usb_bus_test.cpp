// The bus's ports with simulated units behind them: units plugged from a
// configuration file, unplug and replug at run time, a pulled cable ending in
// a PnP unplug, the backend's start-up once.
#include "usb_test_host.h"

#include "scoped_env.h"
#include "scratch_dir.h"
#include "sim_backend.h"
#include "sim_unit.h"
#include "unit_protocol.h"
#include "usb_bus.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qv70::usb::test {
namespace {

// Each test creates its own scratch directory under this root. The root is made by pasting the
// build-time QV70_TEST_TMP string literal before "/usb".
const std::string kScratchRoot = QV70_TEST_TMP "/usb";

// Writes the text as sim.conf in dir, replacing any earlier one, and returns the path. The
// temporary ofstream closes at the end of the statement, so the file is complete before anyone
// reads it. Tests compare error messages against the returned path, because those messages begin
// with it.
std::string WriteConfig(const std::filesystem::path& dir, const std::string& text) {
    const auto path = dir / "sim.conf";
    std::ofstream(path) << text;
    return path.string();
}

// The PnP manager removes a device from the bus thread's unplug; give it a
// bounded while.
bool WaitForState(NtDeviceId id, NtDeviceState wanted) {
    // Polls at most 2000 times with a 1 ms sleep between polls. The state is read again on return,
    // so a state reached during the last sleep still counts as success.
    for (int i = 0; i < 2000 && NtQueryDeviceState(id) != wanted; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return NtQueryDeviceState(id) == wanted;
}

TEST(UsbPorts, UnitsOfAConfigurationFileArePluggedInOrder) {
    const qv70::test::ScratchDir scratch(kScratchRoot);
    const std::filesystem::path dir = scratch.Path();
    // Ports persist across tests in this process, so every count here is taken relative to the
    // number already present.
    const int before = UsbPortCount();
    const std::string config = WriteConfig(dir, "unit model=QV-70R id=1 card=a.card size=16\n"
                                                "unit model=QV-70A id=1\n");
    std::string error;
    // Each unit line takes a new port in file order: the QV-70R line lands at before and the
    // QV-70A line at before + 1. The card name a.card is looked up in the configuration file's
    // directory, as the exists check below shows.
    ASSERT_EQ(qv70::unitsim::PlugSimulatedUnits(config, &error), STATUS_SUCCESS) << error;
    ASSERT_EQ(UsbPortCount(), before + 2);
    for (int port : {before, before + 1}) {
        ASSERT_TRUE(UsbPortChild(port));
        // Both models report the same hardware id.
        EXPECT_EQ(UsbPortChild(port)->HardwareId(), "USB\\VID_1209&PID_0001");
        EXPECT_NE(NtPhysicalDeviceObject(UsbPortDevice(port)), nullptr);
    }
    EXPECT_EQ(qv70::unitsim::SimulatedUnitAt(before)->Config().modelCode, 2);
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
    EXPECT_EQ(qv70::unitsim::PlugSimulatedUnits(config, &error), STATUS_UNSUCCESSFUL);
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
    // PlugSimulatedUnit writes the index of the new port into port.
    qv70::unitsim::PlugSimulatedUnit(qv70::unitsim::SimUnit::Create(config), &port);
    const NtDeviceId first = UsbPortDevice(port);
    {
        // This host wraps a PDO the bus created, so its destructor does not unplug the device. The
        // inner braces end the host before the unplug.
        UsbTestHost host(NtPhysicalDeviceObject(first));
        ASSERT_EQ(host.Configure(), STATUS_SUCCESS);
    }
    // The first unplug empties the port. A second unplug on the empty port is an error
    // (STATUS_NO_SUCH_DEVICE), not a no-op.
    EXPECT_EQ(UsbUnplugPort(port), STATUS_SUCCESS);
    EXPECT_FALSE(UsbPortChild(port));
    EXPECT_EQ(UsbUnplugPort(port), STATUS_NO_SUCH_DEVICE);
    EXPECT_TRUE(WaitForState(first, NtDeviceState::Removed));

    // A replug on the empty port plugs a unit again under a new device id. A replug while a unit
    // is present returns STATUS_DEVICE_BUSY, as the check further down shows.
    EXPECT_NE(UsbReplugPort(port), STATUS_DEVICE_BUSY);
    const NtDeviceId second = UsbPortDevice(port);
    EXPECT_NE(second, first);
    UsbTestHost host(NtPhysicalDeviceObject(second));
    EXPECT_EQ(host.Configure(), STATUS_SUCCESS);
    EXPECT_EQ(UsbReplugPort(port), STATUS_DEVICE_BUSY);
    UsbUnplugPort(port);
}

// Opens the file on a separate descriptor and tries a non-blocking exclusive flock. The attempt
// fails while another open file description holds a lock on the file. A file that cannot be opened
// counts as not locked. Closing the descriptor drops any lock taken here.
bool CardLockedElsewhere(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0)
        close(fd);
    return locked;
}

// A unit pulled while a file was being written to its card, and plugged again: the card is free for
// other programs at once, not only after the next program has opened the unit.
TEST(UsbPorts, ARepluggedUnitLetsGoOfItsCard) {
    const qv70::test::ScratchDir scratch(kScratchRoot);
    qv70::unitsim::UnitConfig config;
    const std::string card = scratch / "w.card";
    config.cardPath = card;
    config.sizeMb = 16;
    int port = -1;
    qv70::unitsim::PlugSimulatedUnit(qv70::unitsim::SimUnit::Create(config), &port);
    {
        UsbTestHost host(NtPhysicalDeviceObject(UsbPortDevice(port)));
        ASSERT_EQ(host.Configure(), STATUS_SUCCESS);
        // The name is sent as 5 bytes with no terminator. Next comes an open for writing, which
        // answers 0, and then one 64-byte packet. The host goes out of scope without closing the
        // file.
        char name[] = "W.WAV";
        host.Vendor(false, qv70::unitsim::kRqSetName, 0, 0, name, 5);
        ASSERT_EQ(host.VendorWord(qv70::unitsim::kRqOpenWrite), 0);
        std::vector<uint8_t> packet(64, 0x55);
        host.Bulk(qv70::unitsim::kEpBulkOut, packet.data(), ULONG(packet.size()));
    }
    // This is a precondition: if the lock were not held here, the later check that it is released
    // would prove nothing.
    ASSERT_TRUE(CardLockedElsewhere(card)) << "the unit holds its card while writing";
    EXPECT_EQ(UsbUnplugPort(port), STATUS_SUCCESS);
    ASSERT_TRUE(WaitForState(UsbPortDevice(port), NtDeviceState::Removed));
    ASSERT_NE(UsbReplugPort(port), STATUS_DEVICE_BUSY); // no driver here: the bus alone
    // The lock is released by the time the replug returns, before any host has opened the new
    // device.
    EXPECT_FALSE(CardLockedElsewhere(card));
    UsbUnplugPort(port);
}

TEST(UsbPorts, APulledCableEndsInAnUnplug) {
    qv70::unitsim::UnitConfig config; // no card
    int port = -1;
    qv70::unitsim::PlugSimulatedUnit(qv70::unitsim::SimUnit::Create(config), &port);
    const NtDeviceId device = UsbPortDevice(port);
    // Disconnect acts on the child alone. The bus then turns it into an unplug on its own thread,
    // which is why the state is waited on.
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
    // The first start plugs the unit named in the file that the variable points to. The second
    // start also succeeds but adds no port, so units are plugged only once.
    EXPECT_EQ(UsbStartUnits(&qv70::unitsim::kSimulatedUnitBackend, &error), STATUS_SUCCESS) << error;
    EXPECT_EQ(UsbPortCount(), before + 1);
    EXPECT_EQ(UsbStartUnits(&qv70::unitsim::kSimulatedUnitBackend, &error), STATUS_SUCCESS);
    EXPECT_EQ(UsbPortCount(), before + 1);
    // The id=7 in the file becomes unitNumber.
    EXPECT_EQ(qv70::unitsim::SimulatedUnitAt(before)->Config().unitNumber, 7);
    UsbUnplugPort(before);
}

// The bus takes any backend's unit: here the simulated unit's own operations
// under another table, which the simulated backend does not claim.
TEST(UsbPorts, AUnitOfAnotherBackendIsPluggedButNotClaimed) {
    std::shared_ptr<qv70::unitsim::SimUnit> unit = qv70::unitsim::SimUnit::Create({});
    static UsbUnitOps otherOps; // outlives the port's device
    // Copies the simulated unit's operations so the unit still answers requests. Only the table's
    // address and name differ, and that difference is enough for SimulatedUnitAt to return nothing
    // for this port.
    otherOps = *unit->AsUsbUnit().ops;
    otherOps.name = "other";
    int port = -1;
    // The unit is passed twice: as a raw context inside UsbUnit, and as the shared_ptr that owns
    // it while it is plugged.
    UsbPlugUnit(UsbPluggedUnit{UsbUnit{&otherOps, unit.get()}, unit}, &port);
    ASSERT_TRUE(UsbPortChild(port));
    EXPECT_EQ(UsbPortChild(port)->HardwareId(), "USB\\VID_1209&PID_0001");
    EXPECT_EQ(UsbPortUnit(port).unit.ops, &otherOps);
    EXPECT_FALSE(qv70::unitsim::SimulatedUnitAt(port));
    // A negative port gives an empty result rather than a failure.
    EXPECT_FALSE(qv70::unitsim::SimulatedUnitAt(-1));
    UsbUnplugPort(port);
}

TEST(SimulatedUnitBackend, IsChosenWhenTheVariableNamesASetup) {
    const struct {
        const char* value; // null: unset
        bool chosen;
    } cases[] = {{nullptr, false}, {"", false}, {"/any/sim.conf", true}};
    qv70::test::ScopedEnv simConfig("QV70_SIM_CONFIG", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // Passing nullopt to Set unsets the variable.
        simConfig.Set(c.value ? std::optional<std::string>(c.value) : std::nullopt);
        EXPECT_EQ(qv70::unitsim::kSimulatedUnitBackend.Chosen(), c.chosen);
    }
}

TEST(SimulatedUnitBackend, AFailedStartNamesTheVariableAndPlugsNothing) {
    const qv70::test::ScratchDir scratch(kScratchRoot);
    const std::string config = WriteConfig(scratch.Path(), "unit id=2\nunit size=17\n");
    const int before = UsbPortCount();
    std::string error;
    {
        // The inner scope keeps the variable set only for the Start call.
        const qv70::test::ScopedEnv simConfig("QV70_SIM_CONFIG", config);
        EXPECT_EQ(qv70::unitsim::kSimulatedUnitBackend.Start(&error), STATUS_UNSUCCESSFUL);
    }
    EXPECT_EQ(error.rfind("QV70_SIM_CONFIG: " + config + ":2: ", 0), 0u) << error;
    EXPECT_EQ(UsbPortCount(), before);
}

} // namespace
} // namespace qv70::usb::test
