/*
 * Builds a throwaway Windows-like system in a scratch folder for DrvSweep tests and runs the host
 * and the qv70 CLI against it. The constructor installs the unit driver package into the root's
 * registry store and inf folder, then adds look-alike inf files, other devices and services
 * through the same helpers the tests use later. Every registry edit goes through ChangeStore,
 * which applies the edit to the store at the root and asserts the call returned 0. Files are
 * written with fixed times so their fingerprints compare. Snapshot folds the store text and the
 * file tree into one name-to-content map, DiffSince compares two such maps, and the journal
 * helpers parse the file-call log the root keeps.
 */
#include "sweep_system.h"

#include "driver_install.h"
#include "inf_checksum.h"
#include "registry.h"
#include "registry_store.h"
#include "run_process.h"
#include "service_manager.h"
#include "system_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <functional>
#include <sstream>

namespace qv70::test {
namespace {

namespace fs = std::filesystem;

// Used both in every Class subkey name built by Driver and as each instance's ClassGUID value.
constexpr char kUsbClass[] = "{36FC9E60-C465-11CF-8056-444553540000}";
constexpr char kEnum[] = "SYSTEM\\CurrentControlSet\\Enum\\";
constexpr char kClass[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\";
// One modification time for the files the constructor writes, so oem3, oem7, oem8 and oem9 share
// it and only their bytes can tell them apart.
constexpr long long kInstallTime = 1700000000;

// REG_SZ data with its terminator: Sz("abc") is four bytes, 'a', 'b', 'c', '\0'.
std::string Sz(const std::string& text) {
    return text + std::string(1, '\0');
}

// Replaces any earlier value of that name; data is stored exactly as given, so string values need
// Sz.
void SetValue(win32::RegistryKey& key, const std::string& name, DWORD type, const std::string& data) {
    key.values[name] = win32::RegistryValue{name, type, data};
}

// A failed ASSERT_EQ returns only from this helper, so the calling test goes on after a store
// change that was not saved.
void ChangeStore(const std::string& root, const std::function<void(win32::RegistryStore&)>& change) {
    ASSERT_EQ(win32::ChangeRegistryAt(root,
                                      [&](win32::RegistryStore& store) -> DWORD {
                                          change(store);
                                          return 0;
                                      }),
              0u);
}

// Class subkey for driver number n: the class GUID, a backslash and n padded to four digits, so
// Driver(3) ends in \0003.
std::string Driver(int n) {
    char key[64];
    std::snprintf(key, sizeof key, "%s\\%04d", kUsbClass, n);
    return key;
}

// oem3's bytes with its last three changed so that the checksum stays: for
// messages of one length the checksum of x ^ d is that of x exactly when d
// checksums like the same number of zero bytes, and a difference confined to
// the last bytes can be found among three-byte patterns.
std::string ChecksumTwin(const std::string& original) {
    // Target checksum: a three-byte difference d checksumming like three zero bytes leaves the
    // checksum of a same-length message unchanged.
    const std::uint16_t zeros = drvsweep::InfChecksum(std::string(3, '\0'));
    std::string twin = original;
    for (unsigned v = 0; v < 0x10000; ++v) {
        // The first byte is fixed at 0x20, so d is never all zero and a match always alters the
        // twin.
        const std::string d = {char(0x20), char(v & 0xFF), char(v >> 8)};
        if (drvsweep::InfChecksum(d) != zeros)
            continue;
        for (size_t i = 0; i < 3; ++i)
            twin[twin.size() - 3 + i] = char(twin[twin.size() - 3 + i] ^ d[i]);
        break;
    }
    // If no v matched, the twin is still the original and this expectation reports it.
    EXPECT_NE(twin, original);
    EXPECT_EQ(drvsweep::InfChecksum(twin), drvsweep::InfChecksum(original));
    return twin;
}

// Size, mtime, a hash of the bytes and a read-only mark, so a rewrite, a touch or a chmod each
// changes the fingerprint.
std::string FileFingerprint(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    const std::string bytes = ReadFileBytes(path.string());
    return std::to_string(st.st_size) + " " + std::to_string(st.st_mtime) + " " +
           std::to_string(std::hash<std::string>{}(bytes)) + ((st.st_mode & S_IWUSR) ? "" : " ro");
}

// "[key]" sections of the store's text, each with its value lines.
void AddKeys(const std::string& text, std::map<std::string, std::string>* snapshot) {
    std::istringstream in(text);
    std::string line, key;
    while (std::getline(in, line)) {
        // A header drops its brackets, "[A\B]" becoming "key A\B", and is entered even without
        // values so an emptied key still counts as present; value lines before any header collect
        // under the empty key.
        if (line.size() > 1 && line.front() == '[') {
            key = "key " + line.substr(1, line.size() - 2);
            (*snapshot)[key];
        } else if (!line.empty()) {
            (*snapshot)[key] += line + "\n";
        }
    }
}

} // namespace

// Instances 0, 1 and the MI_00 one with driver keys 0000, 0001 and 0003; the composite device and
// its key 0002 are not listed.
std::set<std::string> DefaultRemovedKeysOfUnits() {
    return {
        std::string("key ") + kEnum + "USB\\VID_1209&PID_0001\\0",
        std::string("key ") + kEnum + "USB\\VID_1209&PID_0001\\1",
        std::string("key ") + kEnum + "USB\\VID_1209&PID_0001&MI_00\\0",
        std::string("key ") + kClass + Driver(0),
        std::string("key ") + kClass + Driver(1),
        std::string("key ") + kClass + Driver(3),
    };
}

// Root and bin both lie in the scratch folder; the simulator config names one QV-70A as unit 0.
SweepSystem::SweepSystem() : m_dir(QV70_TEST_TMP) {
    m_root = m_dir / "root";
    m_bin = m_dir / "bin";
    fs::create_directories(m_bin);
    fs::copy_file(QV70_RUNDLL32, m_bin + "/rundll32");
    fs::copy_file(QV70_DRVSWEEP, m_bin + "/DrvSweep.so");
    m_library = m_bin + "/DrvSweep.so";
    WriteFileBytes(m_dir / "sim.conf", "unit model=QV-70A id=0\n");

    // The unit driver as the installer leaves it: files, service, instances 0 and 1.
    const std::string oem3 = win32::UnitDriverInfText("USB\\VID_1209&PID_0001", "QV70_USB");
    const win32::DriverPackage package{"USB\\VID_1209&PID_0001", kUsbClass, "QV70_USB",
                                       QV70_UNIT_DRIVER_MODULE,  oem3,      "QV-70 series unit"};
    fs::create_directories(HostPath("Windows/inf"));
    for (int n = 0; n < 3; ++n) // oem0..2 taken, so the package lands in oem3.inf
        WriteFile({"Windows/inf/oem" + std::to_string(n) + ".inf", "other " + std::to_string(n), kInstallTime,
                   false});
    std::string error;
    // EXPECT rather than ASSERT, so construction goes on and later expectations show what a failed
    // install broke.
    EXPECT_TRUE(win32::InstallDriverPackage(m_root, package, 2, &error)) << error;
    // The fillers only steer the install's file name; removing them keeps them out of snapshots.
    for (int n = 0; n < 3; ++n) {
        fs::remove(HostPath("Windows/inf/oem" + std::to_string(n) + ".inf"));
    }
    // Rewritten with kInstallTime so oem3.inf and oem7.inf agree in bytes, size and time.
    WriteFile({"Windows/inf/oem3.inf", oem3, kInstallTime, false});
    WriteFile({"Windows/inf/oem7.inf", oem3, kInstallTime, false});
    WriteFile({"Windows/inf/oem7.pnf", "PNF oem7\n", kInstallTime, false});
    std::string other = oem3;
    // Flipping the low bit of byte 1 keeps oem8's size and time while changing its bytes.
    other[1] = char(other[1] ^ 1);
    WriteFile({"Windows/inf/oem8.inf", other, kInstallTime, false});
    WriteFile({"Windows/inf/oem8.pnf", "PNF oem8\n", kInstallTime, false});
    WriteFile({"Windows/inf/oem9.inf", ChecksumTwin(oem3), kInstallTime, false});
    WriteFile({"Windows/inf/oem9.pnf", "PNF oem9\n", kInstallTime, false});
    WriteFile({"Windows/inf/usb.inf", "; in-box usb\n", kInstallTime, false});
    WriteFile({"Windows/inf/winusb.inf", "; in-box winusb\n", kInstallTime, false});
    WriteFile({"Windows/System32/drivers/usbccgp.sys", "usbccgp", kInstallTime, false});
    WriteFile({"Windows/System32/drivers/winusb.sys", "winusb", kInstallTime, false});
    // victim.sys sits directly in the root and victim.inf in Windows, both outside the driver
    // folders.
    WriteFile({"victim.sys", "victim", kInstallTime, false});
    WriteFile({"Windows/victim.inf", "victim", kInstallTime, false});

    // A composite device on Driver(2) served by usbccgp from usb.inf, absent from
    // DefaultRemovedKeysOfUnits.
    AddInstance({"USB\\VID_0BDA&PID_0001\\5&1", "usbccgp", Driver(2), "usb\\composite", "usb.inf"});
    // The unit's interface 0, matched by its own id but served by winusb from winusb.inf, on
    // Driver(3).
    AddInstance({"USB\\VID_1209&PID_0001&MI_00\\0", "winusb", Driver(3), "usb\\vid_1209&pid_0001&mi_00",
                 "winusb.inf"});
    // Image paths relative to the system root, naming the driver files written above.
    SetServiceImagePath("usbccgp", "System32\\drivers\\usbccgp.sys");
    SetServiceImagePath("WinUSB", "System32\\drivers\\winusb.sys");
}

void SweepSystem::AddInstance(const InstanceRow& row) {
    ChangeStore(m_root, [&](win32::RegistryStore& store) {
        win32::RegistryKey& device = store.Create(kEnum + row.instanceId);
        SetValue(device, "ClassGUID", REG_SZ, Sz(kUsbClass));
        // An empty service leaves no Service value; an empty driver key returns here, leaving only
        // ClassGUID and possibly Service, with no Class key.
        if (!row.service.empty())
            SetValue(device, "Service", REG_SZ, Sz(row.service));
        if (row.driverKey.empty())
            return;
        SetValue(device, "Driver", REG_SZ, Sz(row.driverKey));
        win32::RegistryKey& driver = store.Create(kClass + row.driverKey);
        SetValue(driver, "MatchingDeviceId", REG_SZ, Sz(row.matchingId));
        SetValue(driver, "InfPath", REG_SZ, Sz(row.infPath));
    });
}

void SweepSystem::SetServiceImagePath(const std::string& service, const std::string& imagePath) {
    ChangeStore(m_root, [&](win32::RegistryStore& store) {
        win32::RegistryKey& key = store.Create(std::string(kServicesKey) + "\\" + service);
        SetValue(key, "ImagePath", REG_EXPAND_SZ, Sz(imagePath));
    });
}

void SweepSystem::SetInfPath(const std::string& driverKey, const std::string& infPath) {
    ChangeStore(m_root, [&](win32::RegistryStore& store) {
        SetValue(store.Create(kClass + driverKey), "InfPath", REG_SZ, Sz(infPath));
    });
}

void SweepSystem::SetDriverValueBytes(const std::string& driverKey, const std::string& name,
                                      const std::string& bytes) {
    ChangeStore(m_root, [&](win32::RegistryStore& store) {
        SetValue(store.Create(kClass + driverKey), name, REG_SZ, bytes);
    });
}

void SweepSystem::WriteFile(const FileRow& row) {
    const std::string path = HostPath(row.path);
    fs::create_directories(fs::path(path).parent_path());
    // A file made read-only by an earlier row gets its owner write bit back first so it can be
    // rewritten.
    if (fs::exists(path))
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    WriteFileBytes(path, row.bytes);
    // Access and modification times both set to row.mtime, with zero microseconds.
    const timeval times[2] = {{time_t(row.mtime), 0}, {time_t(row.mtime), 0}};
    ::utimes(path.c_str(), times);
    // Read-only is applied last, after the bytes and times are in place.
    if (row.readOnly)
        MakeReadOnly(row.path);
}

void SweepSystem::MakeReadOnly(const std::string& path) {
    fs::permissions(HostPath(path), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

void SweepSystem::WriteParameterFile(const std::string& bytes) {
    // Lies in bin beside the copied library, outside the root, so it never shows in snapshots.
    WriteFileBytes(m_bin + "/DrvSweep.prm", bytes);
}

// Shell assignments prefixed to each command: the system root and the simulator config.
std::string SweepSystem::Environment() const {
    return std::string(win32::kSystemRootVariable) + "=" + ShellQuote(m_root) +
           " QV70_SIM_CONFIG=" + ShellQuote(m_dir / "sim.conf");
}

ProcessResult SweepSystem::RunHost(const std::string& arguments) const {
    // In sanitizer builds the leak checker's own tracer faults at the exit of
    // the host process (a crash of the checker, not a leak report), so the host
    // runs without it; the same library code is leak-checked in process.
    return RunProcess("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 " + Environment() + " " +
                      ShellQuote(m_bin + "/rundll32") + " DrvSweep.dll,RemoveAllDriverInstances " +
                      arguments);
}

std::string SweepSystem::RunUnits() const {
    // Only the output is kept; the exit code is not checked.
    return RunProcess(Environment() + " " + ShellQuote(QV70_CLI) + " units").output;
}

std::map<std::string, std::string> SweepSystem::Snapshot() const {
    std::map<std::string, std::string> snapshot;
    // The store is taken key by key from its text, not as one file fingerprint.
    AddKeys(ReadFileBytes(win32::RegistryStoreFile(m_root)), &snapshot);
    for (const auto& entry : fs::recursive_directory_iterator(m_root)) {
        const std::string relative = fs::relative(entry.path(), m_root).string();
        if (entry.is_regular_file() && relative.find('/') != std::string::npos) // the root's own files aside
            snapshot["file " + relative] = FileFingerprint(entry.path());
    }
    // victim.sys lies directly in the root, which the loop skips, so it is added by hand.
    snapshot["file victim.sys"] = FileFingerprint(HostPath("victim.sys"));
    return snapshot;
}

SystemDiff SweepSystem::DiffSince(const std::map<std::string, std::string>& before) const {
    SystemDiff diff;
    const auto after = Snapshot();
    // A name only in before is removed; a name in both with other content, or only in after, is
    // addedOrChanged, so a deleted key lands in removed while a key that lost one value lands in
    // addedOrChanged.
    for (const auto& [name, content] : before) {
        auto found = after.find(name);
        if (found == after.end())
            diff.removed.insert(name);
        else if (found->second != content)
            diff.addedOrChanged.insert(name);
    }
    for (const auto& [name, content] : after)
        if (!before.count(name))
            diff.addedOrChanged.insert(name);
    return diff;
}

std::string SweepSystem::Journal() const {
    return ReadFileBytes(win32::FileJournalFile(m_root));
}

std::vector<std::string> SweepSystem::JournalOutsideDriverFolders() const {
    std::vector<std::string> outside;
    std::istringstream in(Journal());
    std::string line;
    const std::string drivers = HostPath("Windows/System32/drivers/");
    const std::string infs = HostPath("Windows/inf/");
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string call, platformPath, host;
        // Fields are call, platform path and host path, tab-separated; a line with fewer fields
        // leaves host empty, which counts as outside.
        std::getline(fields, call, '\t');
        std::getline(fields, platformPath, '\t');
        std::getline(fields, host, '\t');
        // Starts-with checks requiring a direct child: Windows/inf/oem3.inf is inside, while
        // Windows/inf/sub/x.inf and the root's victim.sys are not.
        const bool inside =
            (host.rfind(drivers, 0) == 0 && host.find('/', drivers.size()) == std::string::npos) ||
            (host.rfind(infs, 0) == 0 && host.find('/', infs.size()) == std::string::npos);
        if (!inside)
            outside.push_back(line);
    }
    return outside;
}

} // namespace qv70::test
