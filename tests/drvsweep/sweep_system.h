// A stand-in system for DrvSweep tests: a scratch folder with a system root
// built from a table (device instances, services, files with their bytes,
// times and read-only flags), the host and the library copied into a folder
// of their own (so a parameter file beside them is the test's), and one
// simulated unit plugged at boot.  Snapshots of the registry store and the
// file tree give the exact difference a run made; the root's journal lists
// every mutating file call.
#pragma once

#include "run_process.h"
#include "scratch_dir.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qv70::test {

struct InstanceRow {
    std::string instanceId; // below Enum
    std::string service;    // "" = no Service value
    std::string driverKey;  // below Class; "" = no Driver value
    std::string matchingId; // MatchingDeviceId of the driver key
    std::string infPath;    // InfPath of the driver key
};

struct ServiceRow {
    std::string name;
    std::string imagePath;
};

struct FileRow {
    std::string path; // below the root, '/' separated
    std::string bytes;
    long long mtime; // seconds since 1970
    bool readOnly;
};

// What changed between two snapshots: "key NAME" and "file PATH" entries.
struct SystemDiff {
    std::set<std::string> removed;
    std::set<std::string> addedOrChanged;
};

class SweepSystem {
public:
    // The default system of the removal tests: a present unit (instance 0) and
    // a non-present one (1) installed from oem3.inf with service QV70_USB; an
    // identical oem7.inf; oem8.inf with the same size and time but other
    // bytes; oem9.inf crafted to oem3's checksum, size and time; a composite
    // device on usb.inf/usbccgp; a matching device served by "winusb" from
    // winusb.inf; victim files outside the driver folders.
    SweepSystem();

    void AddInstance(const InstanceRow& row);
    void SetServiceImagePath(const std::string& service, const std::string& imagePath);
    void SetInfPath(const std::string& driverKey, const std::string& infPath);
    // A driver key value's bytes exactly as given (no terminator added).
    void SetDriverValueBytes(const std::string& driverKey, const std::string& name, const std::string& bytes);
    void WriteFile(const FileRow& row);
    void MakeReadOnly(const std::string& path);
    // A parameter file DrvSweep.prm beside the copied library.
    void WriteParameterFile(const std::string& bytes);
    std::string ParameterFile() const { return m_bin + "/DrvSweep.prm"; }

    // rundll32 DrvSweep.dll,RemoveAllDriverInstances ARGS in a new process.
    ProcessResult RunHost(const std::string& arguments) const;
    // qv70 units in a new process; what it prints.
    std::string RunUnits() const;

    std::map<std::string, std::string> Snapshot() const;
    SystemDiff DiffSince(const std::map<std::string, std::string>& before) const;
    // Journal lines whose file lies outside <root>/Windows/System32/drivers
    // and <root>/Windows/inf.
    std::vector<std::string> JournalOutsideDriverFolders() const;
    std::string Journal() const;

    const std::string& Root() const { return m_root; }
    const std::string& Library() const { return m_library; }
    std::string HostPath(const std::string& relative) const { return m_root + "/" + relative; }
    // The environment of a process of this system, as shell assignments.
    std::string Environment() const;

private:
    ScratchDir m_dir;
    std::string m_root;
    std::string m_bin;
    std::string m_library;
};

// The snapshot entries of the default system a complete run removes.
std::set<std::string> DefaultRemovedKeysOfUnits();

} // namespace qv70::test
