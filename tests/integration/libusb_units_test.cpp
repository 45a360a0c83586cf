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
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

namespace qv70::test {
namespace {

constexpr int kLineTimeoutMs = 20000;

// A long-running session under the testbed's preload: the feed-watching
// program, fed through its standard input and read line by line, each line
// with a deadline so that a test never hangs on it.
class FeedWatch {
public:
    explicit FeedWatch(const std::string& command) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]})
                ::close(fd);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~FeedWatch() {
        Finish();
        if (m_out >= 0)
            ::close(m_out);
    }

    void Send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(m_in, text.data(), text.size()), ssize_t(text.size()));
    }

    // The next line, or "(nothing)" when none came in time.
    std::string NextLine() {
        for (;;) {
            const auto end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            pollfd p{m_out, POLLIN, 0};
            char chunk[512];
            const ssize_t got = ::poll(&p, 1, kLineTimeoutMs) == 1 ? ::read(m_out, chunk, sizeof chunk) : 0;
            if (got <= 0)
                return "(nothing)";
            m_buffer.append(chunk, size_t(got));
        }
    }

    // Ends its input and waits for it: its exit code.
    int Finish() {
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_buffer;
};

bool StartsWith(const std::string& text, const std::string& head) {
    return text.rfind(head, 0) == 0;
}

// umockdev sends a uevent through libudev, which finds the device only in a
// process that sees the testbed through umockdev's preload.
bool UnderPreload() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

// Runs the current test again in a copy of this program under the preload.
ProcessResult RerunUnderPreload() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return RunProcess("LD_PRELOAD=libumockdev-preload.so.0 "
                      "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 "
                      "/proc/" +
                      std::to_string(::getpid()) + "/exe --gtest_filter=" + test->test_suite_name() + "." +
                      test->name() + " 2>&1");
}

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
    // named, no standard input. `prefix` goes in front of the command line
    // (another user, another variable).
    ProcessResult Qv70(const std::string& args, const std::string& prefix = "") {
        return RunProcess(prefix + "env -u QV70_SIM_CONFIG " + device->PreloadPrefix() +
                          "QV70_UNIT_DRIVER=" + ShellQuote(QV70_USB_DRIVER) + " timeout 120 " +
                          ShellQuote(QV70_CLI) + " " + args + " </dev/null 2>&1");
    }
    std::unique_ptr<FeedWatch> WatchFeed(const std::string& how) {
        return std::make_unique<FeedWatch>(
            "exec env -u QV70_SIM_CONFIG QV70_USB_WATCH=" + how + " " + device->PreloadPrefix() +
            "QV70_UNIT_DRIVER=" + ShellQuote(QV70_USB_DRIVER) + " " + ShellQuote(QV70_FEED_WATCH));
    }
    std::string MakeFile(const std::string& name, const std::string& bytes) {
        const std::string path = scratch / name;
        WriteFileBytes(path, bytes);
        return path;
    }
    void ExpectCleanCard(const std::set<std::string>& names) {
        device.reset(); // the unit lets go of its card
        unit.reset();
        ExpectCleanCardImage(QV70_CLI, scratch / "unit0.card", scratch / "volume.img", names);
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

TEST_F(LibusbUnits, AUnitWithOtherIdsIsServedOnceThoseIdsAreConfigured) {
    std::vector<uint8_t> otherIds = UsbdevfsUnit::UnitDescriptors();
    const uint8_t ids[] = {0xC0, 0x16, 0xDC, 0x05}; // idVendor 0x16C0, idProduct 0x05DC
    std::copy(std::begin(ids), std::end(ids), otherIds.begin() + 8);
    Plug({.descriptors = otherIds});

    const auto unconfigured = Qv70("units");
    EXPECT_EQ(unconfigured.exitCode, 1) << unconfigured.output;
    EXPECT_EQ(unconfigured.output, "No unit found.\n");

    const auto units = Qv70("units --json", "QV70_USB_ID=16c0:05dc ");
    ASSERT_EQ(units.exitCode, 0) << units.output;
    const auto listed = nlohmann::json::parse(units.output);
    ASSERT_EQ(listed.size(), 1u) << units.output;
    EXPECT_EQ(listed[0]["model"], "QV-70A");
}

TEST_F(LibusbUnits, UnitsArrivingAndLeavingDuringASessionReachTheDeviceChangeFeed) {
    if (!UnderPreload()) {
        const auto run = RerunUnderPreload();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    // libusb's hotplug, and the periodic look of machines without it.
    for (const char* how : {"hotplug", "look"}) {
        SCOPED_TRACE(how);
        Plug();
        const auto watch = WatchFeed(how);
        const std::string arrival = watch->NextLine();
        ASSERT_TRUE(StartsWith(arrival, "arrival \\\\?\\")) << arrival;
        EXPECT_EQ(watch->NextLine(), "present 1");

        device->Remove();
        EXPECT_EQ(watch->NextLine(), "removal " + arrival.substr(8));
        watch->Send("units");
        EXPECT_EQ(watch->NextLine(), "present 0");

        device->Add();
        const std::string again = watch->NextLine();
        EXPECT_TRUE(StartsWith(again, "arrival \\\\?\\")) << again;
        watch->Send("units");
        EXPECT_EQ(watch->NextLine(), "present 1");
        EXPECT_EQ(watch->Finish(), 0);
    }
}

TEST_F(LibusbUnits, ACablePulledMidTransferFailsTheCommandAndHangsNothing) {
    for (const bool udevHearsIt : {false, true}) {
        SCOPED_TRACE(udevHearsIt ? "udev reports the removal too" : "only the transfers find out");
        Plug({.pullAfterBulkBytes = 20000, .udevSeesThePull = udevHearsIt});
        const auto put = Qv70("put " + ShellQuote(MakeFile("PULL.WAV", Wave(200000))) + " --slot 0");
        EXPECT_EQ(put.exitCode, 1) << put.output;
        EXPECT_NE(put.output.find("Error occurred during writing."), std::string::npos) << put.output;
        EXPECT_TRUE(device->Pulled());
    }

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

TEST_F(LibusbUnits, ACablePulledAtAnyMomentOfAPutEndsItCleanly) {
    const std::string wave = MakeFile("ANY.WAV", Wave(70000));
    const UsbdevfsFaults moments[] = {
        {.pullAfterControls = 0},      {.pullAfterControls = 1},  {.pullAfterControls = 3},
        {.pullAfterControls = 6},      {.pullAfterControls = 12}, {.pullAfterControls = 24},
        {.pullAfterControls = 48},     {.pullAfterBulkBytes = 0}, {.pullAfterBulkBytes = 64},
        {.pullAfterBulkBytes = 70000},
    };
    for (const UsbdevfsFaults& moment : moments) {
        SCOPED_TRACE(moment.pullAfterControls
                         ? "after " + std::to_string(*moment.pullAfterControls) + " controls"
                         : "after " + std::to_string(*moment.pullAfterBulkBytes) + " bytes");
        device.reset(); // a fresh card each time: an earlier put may have landed
        unit.reset();
        std::filesystem::remove(scratch / "unit0.card");
        Plug(moment);
        const auto put = Qv70("put " + ShellQuote(wave) + " --slot 0");
        EXPECT_TRUE(put.exitCode == 0 || put.exitCode == 1) << put.output; // no crash, no timeout
        if (put.exitCode == 1) {
            EXPECT_FALSE(put.output.empty());
        }
    }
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
