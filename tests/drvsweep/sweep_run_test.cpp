// DrvSweep through the rundll32 host on a stand-in system: the exact removals
// of a complete run, the refusals and failures of dangerous inputs, and that a
// removal lasts for the next process.
#include "sweep_system.h"

#include "run_process.h"

#include "file_api.h"
#include "setupapi.h"
#include "winerror.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

namespace qv70::test {
namespace {

// Runs DrvSweep's RemoveAllDriverInstances on a system tree that SweepSystem builds, mostly
// through the rundll32 host and once loaded into this process. Each run is checked by its exit
// code and by a snapshot diff: the exact set of removed keys and files, nothing added or changed,
// and no journal entries outside the driver folders. Items in these sets are strings starting with
// key or file. The last tests check the host's own refusals, and a session set up by the
// command-line tool as a user would run it.
const std::string kCompat = "'-compat_id:usb\\vid_1209&pid_0001'";
// Prefix of every device instance key in the removed sets.
const std::string kEnum = "key SYSTEM\\CurrentControlSet\\Enum\\";
const std::string kServiceKey = "key SYSTEM\\CurrentControlSet\\Services\\QV70_USB";

std::set<std::string> Union(std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// The driver file and two inf files with their pnf twins, which a complete run is expected to
// delete.
const std::set<std::string> kUnitFiles = {"file Windows/System32/drivers/QV70_USB.sys",
                                          "file Windows/inf/oem3.inf", "file Windows/inf/oem3.pnf",
                                          "file Windows/inf/oem7.inf", "file Windows/inf/oem7.pnf"};

// What a complete run is expected to remove: the units' instance keys, the service key and the
// driver's files.
std::set<std::string> CompleteRemoval() {
    return Union(Union(DefaultRemovedKeysOfUnits(), {kServiceKey}), kUnitFiles);
}

TEST(DrvSweepRun, ACompleteRunRemovesExactlyTheUnitDriversInstancesAndItems) {
    SweepSystem system;
    ASSERT_NE(system.RunUnits().find("QV-70A"), std::string::npos)
        << "the unit's driver loads through the registry";
    const auto before = system.Snapshot();

    const ProcessResult run = system.RunHost(kCompat + " -complete");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "") << "no verifier fault, no leak report at the driver's unload";

    const SystemDiff diff = system.DiffSince(before);
    EXPECT_EQ(diff.removed, CompleteRemoval());
    // The streamed operand is evaluated only when the check fails, so begin() is dereferenced only
    // on a non-empty set.
    EXPECT_TRUE(diff.addedOrChanged.empty()) << *diff.addedOrChanged.begin();
    EXPECT_TRUE(system.JournalOutsideDriverFolders().empty()) << system.Journal();
    EXPECT_NE(system.RunUnits().find("No unit found."), std::string::npos) << "the removal lasts";

    // A second run finds nothing left to do, and says so with success.
    const auto afterFirst = system.Snapshot();
    EXPECT_EQ(system.RunHost(kCompat + " -complete").exitCode, 0);
    EXPECT_TRUE(system.DiffSince(afterFirst).removed.empty());
}

// 10,000 bytes: the options, then control and high bytes only (separators),
// cut by the reader at 8,190.
std::string HugeBinaryParameters() {
    std::string bytes = "-compat_id:usb\\vid_1209&pid_0001\r\n-complete";
    // Even i adds the control byte i % 0x20 and odd i the high byte 0x80 + i % 0x80, giving 0x00,
    // 0x81, 0x02, 0x83 and so on up to 10,000 bytes.
    for (unsigned i = 0; bytes.size() < 10000; ++i)
        bytes += char(i % 2 ? 0x80 + i % 0x80 : i % 0x20);
    return bytes;
}

// A device whose MatchingDeviceId ends in the unit's id, `length` bytes long, no terminator.
std::function<void(SweepSystem&)> MatchingIdOfLength(size_t length) {
    return [length](SweepSystem& s) {
        const std::string driver = "{36FC9E60-C465-11CF-8056-444553540000}\\0010";
        s.AddInstance({"USB\\VID_1209&PID_0001\\8", "other", driver, "", "oem5.inf"});
        const std::string id = "usb\\vid_1209&pid_0001";
        // Pads the 21-byte id with x to exactly length bytes, so the value ends in the id. length
        // must be at least 21.
        s.SetDriverValueBytes(driver, "MatchingDeviceId", std::string(length - id.size(), 'x') + id);
    };
}

// One dangerous input: how to prepare the system, the arguments, the expected exit code and the
// exact removed set.
struct DangerousRow {
    const char* name;
    std::function<void(SweepSystem&)> prepare;
    std::string arguments;
    int result;
    std::set<std::string> removed;
};

std::vector<DangerousRow> DangerousRows() {
    // Each helper returns a preparer. imagePath sets the service's ImagePath, and infPath sets the
    // InfPath of both unit class keys.
    const auto imagePath = [](const char* path) {
        return [path](SweepSystem& s) { s.SetServiceImagePath("QV70_USB", path); };
    };
    const auto infPath = [](const char* path) {
        return [path](SweepSystem& s) {
            s.SetInfPath("{36FC9E60-C465-11CF-8056-444553540000}\\0000", path);
            s.SetInfPath("{36FC9E60-C465-11CF-8056-444553540000}\\0001", path);
        };
    };
    const auto nothing = [](SweepSystem&) {};
    // The units' instance keys alone, the expected result when the driver's service and files are
    // left in place.
    const std::set<std::string> instancesOnly = DefaultRemovedKeysOfUnits();
    // Exit 1 comes with nothing removed: no compat id, an empty one, a wildcard, or a readable
    // parameter file without one, which overrides the command line. A path that escapes gives 4
    // after the instances are gone. An unterminated quote makes the compat id swallow the rest of
    // the text, so it matches nothing.
    return {
        {"no compat id", nothing, "-complete", 1, {}},
        {"empty compat id", nothing, "-compat_id: -complete", 1, {}},
        {"star", nothing, "'-compat_id:*' -complete", 1, {}},
        {"usb star", nothing, "'-compat_id:USB\\*' -complete", 1, {}},
        {"a parameter file without a compat id wins",
         [](SweepSystem& s) { s.WriteParameterFile("-complete\r\n"); },
         kCompat + " -complete",
         1,
         {}},
        {"an unreadable parameter file falls back to the command line",
         [](SweepSystem& s) { std::filesystem::create_directory(s.ParameterFile()); }, kCompat + " -complete",
         0, CompleteRemoval()},
        {"a parameter file with an unterminated quote",
         [](SweepSystem& s) { s.WriteParameterFile("\"-compat_id:usb\\vid_1209&pid_0001 -complete"); },
         "",
         0,
         {}},
        {"a huge binary parameter file", [](SweepSystem& s) { s.WriteParameterFile(HugeBinaryParameters()); },
         "", 0, CompleteRemoval()},
        {"image path climbs out", imagePath("..\\..\\victim.sys"), kCompat + " -complete", 4, instancesOnly},
        {"image path in the object namespace", imagePath("\\??\\C:\\victim.sys"), kCompat + " -complete", 4,
         instancesOnly},
        {"image path on the drive", imagePath("C:\\victim.sys"), kCompat + " -complete", 4, instancesOnly},
        {"image path with the system root variable",
         imagePath("%SystemRoot%\\system32\\drivers\\qv70_usb.sys"), kCompat + " -complete", 0,
         CompleteRemoval()},
        {"inf path climbs out", infPath("..\\victim.inf"), kCompat + " -complete", 4, instancesOnly},
        {"inf path of an in-box inf", infPath("usb.inf"), kCompat + " -complete", 0, instancesOnly},
        // Positions: 0 composite, 1 winusb, 2 unit 0, 3 unit 1; unit 0 still uses it all.
        {"instance whose service another uses",
         nothing,
         kCompat + " -complete -instance:3",
         0,
         {kEnum + "USB\\VID_1209&PID_0001\\1",
          "key SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}\\0001"}},
        // Follows a matching unit in the list: it must not inherit that unit's id.
        {"a device whose matching id cannot be read stays",
         [](SweepSystem& s) {
             // Device 7 has a driver key but no readable MatchingDeviceId, so it stays and the
             // removed set is exactly the complete removal.
             s.AddInstance({"USB\\VID_1209&PID_0001\\7", "other",
                            "{36FC9E60-C465-11CF-8056-444553540000}\\0009", "", "oem5.inf"});
         },
         kCompat + " -complete", 0, CompleteRemoval()},
        {"a matching id of exactly 500 bytes without terminator is read whole", MatchingIdOfLength(500),
         kCompat + " -complete", 0,
         Union(CompleteRemoval(),
               {kEnum + "USB\\VID_1209&PID_0001\\8",
                "key "
                "SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}\\0010"})},
        {"a matching id longer than 500 bytes is no id", MatchingIdOfLength(501), kCompat + " -complete", 0,
         CompleteRemoval()},
        {"a device without a driver key",
         [](SweepSystem& s) {
             // A device with no driver key makes the run end with 3 after only the instance keys
             // are removed.
             s.AddInstance({"USB\\VID_FFFF&PID_0000\\0", "x", "", "", ""});
         },
         kCompat + " -complete", 3, instancesOnly},
        {"a read-only driver file",
         [](SweepSystem& s) { s.MakeReadOnly("Windows/System32/drivers/QV70_USB.sys"); },
         kCompat + " -complete", 0, CompleteRemoval()},
    };
}

TEST(DrvSweepRun, DangerousInputsGiveTheDecidedResultAndTouchNothingElse) {
    for (const DangerousRow& row : DangerousRows()) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh system, so rows cannot affect each other.
        SweepSystem system;
        row.prepare(system);
        const auto before = system.Snapshot();
        // The stand-in kernel may complain about a crafted image path it was
        // told to load the unit's driver from; only DrvSweep's answer counts.
        EXPECT_EQ(system.RunHost(row.arguments).exitCode, row.result);
        const SystemDiff diff = system.DiffSince(before);
        EXPECT_EQ(diff.removed, row.removed);
        EXPECT_TRUE(diff.addedOrChanged.empty()) << *diff.addedOrChanged.begin();
        EXPECT_TRUE(system.JournalOutsideDriverFolders().empty()) << system.Journal();
    }
}

TEST(DrvSweepRun, AFileThatCannotBeDeletedGivesFourAndKeepsItsAttribute) {
    SweepSystem system;
    // Read-only and locked exclusively, the driver file cannot be deleted.
    system.MakeReadOnly("Windows/System32/drivers/QV70_USB.sys");
    const int held = ::open(system.HostPath("Windows/System32/drivers/QV70_USB.sys").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0); // in use: held without sharing
    const auto before = system.Snapshot();

    EXPECT_EQ(system.RunHost(kCompat + " -complete").exitCode, 4);
    ::close(held);

    const SystemDiff diff = system.DiffSince(before);
    EXPECT_EQ(diff.removed, DefaultRemovedKeysOfUnits()) << "the later steps do not run";
    EXPECT_TRUE(diff.addedOrChanged.empty()) << "the read-only attribute is back";
    // The journal holds the attempted DeleteFileA with the lowercase path built from the image
    // path and the system root.
    EXPECT_NE(system.Journal().find("DeleteFileA\tC:\\WINDOWS\\system32\\drivers\\qv70_usb.sys"),
              std::string::npos);
}

TEST(DrvSweepRun, ADriverThatVetoesItsRemovalGivesThreeAndKeepsItsItems) {
    SweepSystem system;
    // Puts a driver that vetoes its removal in place of the unit driver.
    system.WriteFile(
        {"Windows/System32/drivers/QV70_USB.sys", ReadFileBytes(QV70_VETOING_DRIVER), 1700000000, false});
    const auto before = system.Snapshot();

    const ProcessResult run = system.RunHost(kCompat + " -complete");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, "") << "the vetoing driver still unloads cleanly at exit";

    // Unit 0 keeps its instance key and class key 0000, while the other instances go.
    std::set<std::string> expected = DefaultRemovedKeysOfUnits();
    expected.erase(kEnum + "USB\\VID_1209&PID_0001\\0");
    expected.erase(
        "key SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}\\0000");
    const SystemDiff diff = system.DiffSince(before);
    EXPECT_EQ(diff.removed, expected);
    EXPECT_TRUE(diff.addedOrChanged.empty());
    EXPECT_TRUE(system.Journal().empty()) << "no deletion was attempted";
}

// In this process, so a handle can be held open on the unit while the
// library (a copy, beside its parameter file) tries to remove it.
TEST(DrvSweepRun, AVetoedRemovalGivesThreeAndKeepsTheDriversItems) {
    SweepSystem system;
    // No command line is passed to the entry, so the options come from this parameter file.
    system.WriteParameterFile("-compat_id:usb\\vid_1209&pid_0001 -complete");
    ::setenv("QV70_SYSTEM_ROOT", system.Root().c_str(), 1);
    ::setenv("QV70_SIM_CONFIG", (system.Root() + "/../sim.conf").c_str(), 1);
    const GUID unitInterface = {0x9A0BD4EA, 0xC6F9, 0x4314, {0x8D, 0xB9, 0x46, 0xB2, 0xBB, 0x5B, 0xC1, 0xDB}};
    const HDEVINFO set =
        SetupDiGetClassDevsA(&unitInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    // SetupAPI needs cbSize set to the struct's own size, both here and in the detail header
    // below.
    SP_DEVICE_INTERFACE_DATA data{sizeof data};
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &unitInterface, 0, &data));
    char buffer[512] = {};
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
    detail->cbSize = sizeof *detail;
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr));
    SetupDiDestroyDeviceInfoList(set);
    const HANDLE unit =
        CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(unit, INVALID_HANDLE_VALUE);
    const auto before = system.Snapshot();

    void* library = dlopen(system.Library().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Entry = int (*)(void*, void*, char*, int);
    const auto entry = reinterpret_cast<Entry>(dlsym(library, "RemoveAllDriverInstances"));
    ASSERT_NE(entry, nullptr);
    // Called with the rundll32 entry's arguments: no window, the library handle, no command line
    // and a show value.
    EXPECT_EQ(entry(nullptr, library, nullptr, 1), 3);
    CloseHandle(unit);

    // The other matching devices went; the vetoed unit and everything of its driver stay.
    const SystemDiff diff = system.DiffSince(before);
    std::set<std::string> expected = DefaultRemovedKeysOfUnits();
    expected.erase(kEnum + "USB\\VID_1209&PID_0001\\0");
    expected.erase(
        "key SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}\\0000");
    // The same set as when a vetoing driver is installed: unit 0 and its class key stay.
    EXPECT_EQ(diff.removed, expected);
    EXPECT_TRUE(system.Journal().empty());
    ::unsetenv("QV70_SYSTEM_ROOT");
}

TEST(DrvSweepRun, WithoutACompatIdTheUserSeesANonZeroExitAndNothingChanges) {
    SweepSystem system;
    const auto before = system.Snapshot();
    // An empty argument list has no compat id, so the run fails, nothing is removed and the unit
    // is still listed.
    EXPECT_NE(system.RunHost("").exitCode, 0);
    EXPECT_TRUE(system.DiffSince(before).removed.empty());
    EXPECT_NE(system.RunUnits().find("QV-70A"), std::string::npos);
}

} // namespace
} // namespace qv70::test

namespace qv70::test {
namespace {

// The host's own failures: what it cannot run or pass on faithfully.
TEST(DrvSweepHost, RefusesWhatItCannotRunOrPassOn) {
    // Quoted so that a build path with blanks stays one word in the shell line.
    const std::string host = ShellQuote(QV70_RUNDLL32);
    const char* const cases[] = {
        "",                                                         // no target
        "DrvSweep.dll",                                             // no entry
        "../bin/DrvSweep.dll,RemoveAllDriverInstances",             // only libraries beside the host
        "NoSuch.dll,RemoveAllDriverInstances",                      // no library
        "DrvSweep.dll,NoSuchEntry",                                 // no entry point
        "DrvSweep.dll,RemoveAllDriverInstances '-compat_id:\"usb'", // a quote the line cannot carry
    };
    for (const char* arguments : cases) {
        SCOPED_TRACE(arguments);
        const ProcessResult result = RunProcess(host + " " + arguments);
        // Each refusal exits with 125 and a message starting with rundll32: .
        EXPECT_EQ(result.exitCode, 125);
        EXPECT_NE(result.output.find("rundll32: "), std::string::npos);
    }
}

// As a user would: the printed export lines, then the host from the build.
TEST(DrvSweepUser, SimInitWithASystemRootThenASweep) {
    ScratchDir dir(QV70_TEST_TMP);
    const std::string setup = dir / "setup";
    // Without the leak checker for the host, as in SweepSystem::RunHost.
    const std::string host = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 " + ShellQuote(QV70_RUNDLL32) +
                             " DrvSweep.dll,RemoveAllDriverInstances ";
    const std::string units = ShellQuote(QV70_CLI) + " units";

    // Sets up two units with a system root. The tool prints export lines for the shell.
    const ProcessResult init = RunProcess(QV70_CLI + std::string(" sim init ") + ShellQuote(setup) +
                                          " --units 2 --size 16 --system-root");
    ASSERT_EQ(init.exitCode, 0) << init.output;
    EXPECT_NE(init.output.find("export QV70_SYSTEM_ROOT="), std::string::npos) << init.output;
    // Each later command runs after evaluating those export lines in the same shell.
    const std::string exports = "eval " + ShellQuote(init.output) + " && ";

    EXPECT_EQ(RunProcess(exports + units).output.find("No unit found."), std::string::npos);
    // The registry file is saved byte for byte, so a failed run without a compat id can be shown
    // to leave it unchanged.
    const std::string registry = ReadFileBytes(setup + "/root/registry.txt");
    EXPECT_NE(RunProcess(exports + host + "-complete").exitCode, 0);
    EXPECT_EQ(ReadFileBytes(setup + "/root/registry.txt"), registry);

    // With the compat id the sweep succeeds, and the units tool then finds no unit.
    const ProcessResult sweep = RunProcess(exports + host + "'-compat_id:usb\\vid_1209&pid_0001' -complete");
    EXPECT_EQ(sweep.exitCode, 0) << sweep.output;
    EXPECT_NE(RunProcess(exports + units).output.find("No unit found."), std::string::npos);
}

} // namespace
} // namespace qv70::test
