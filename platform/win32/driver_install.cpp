// The stand-in installer: files first, then one change of the registry store.
#include "driver_install.h"

#include "installed_drivers.h"
#include "registry.h"
#include "registry_store.h"
#include "service_manager.h"
#include "winerror.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace qv70::win32 {
namespace {

namespace fs = std::filesystem;

// Relative to the system root and joined with '/' for the host file system, while the registry
// paths below use backslashes.
constexpr char kDriversFolder[] = "Windows/System32/drivers";
constexpr char kInfFolder[] = "Windows/inf";

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// REG_SZ data includes its terminator. MultiSz adds two, ending both the single string and the
// list: "A" becomes "A\0\0".
std::string Sz(const std::string& text) {
    return text + std::string(1, '\0');
}

std::string MultiSz(const std::string& text) {
    return text + std::string(2, '\0');
}

// Little-endian REG_DWORD bytes; e.g. 3 gives 03 00 00 00.
std::string Dword(unsigned value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[size_t(i)] = char((value >> (8 * i)) & 0xFF);
    return bytes;
}

// Replaces any value of the same name, so installing again over existing keys overwrites rather
// than duplicates.
void Set(RegistryKey& key, const std::string& name, DWORD type, std::string data) {
    key.values[name] = RegistryValue{name, type, std::move(data)};
}

// The first "oemN.inf" not yet in the folder.
std::string NextOemInfName(const fs::path& infFolder) {
    // Probes the disk in order; with oem0.inf and oem1.inf present it returns oem2.inf, and a gap
    // such as a missing oem0.inf is reused first.
    for (unsigned n = 0;; ++n) {
        const std::string name = "oem" + std::to_string(n) + ".inf";
        if (!fs::exists(infFolder / name))
            return name;
    }
}

// The first four-digit driver key not yet below Class\{class}.
std::string NextDriverKey(const RegistryStore& store, const std::string& classKey) {
    // Zero-padded to four digits ("0000", "0001"). Each AddInstance runs in the same store change,
    // so it sees the key the previous one created and instances get successive numbers.
    for (unsigned n = 0;; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "%04u", n);
        if (!store.Find(JoinKeyPath(classKey, name)))
            return name;
    }
}

// True only if the stream accepted and flushed every byte; a file that cannot be opened leaves the
// stream failed.
bool WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return bool(out.flush());
}

bool InstallFiles(const fs::path& root, const DriverPackage& package, const std::string& infName,
                  std::string* error) {
    std::error_code ec;
    // Failures here are not checked directly; a folder that cannot be made shows up as the copy or
    // a write failing below.
    fs::create_directories(root / kDriversFolder, ec);
    fs::create_directories(root / kInfFolder, ec);
    const fs::path driverFile = root / kDriversFolder / (package.serviceName + ".sys");
    fs::copy_file(package.driverModule, driverFile, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        *error = "cannot install " + package.driverModule + ": " + ec.message();
        return false;
    }
    const fs::path inf = root / kInfFolder / infName;
    // Same base name beside the INF, e.g. oem2.inf and oem2.pnf; its content is only a marker line
    // naming the INF.
    const fs::path pnf = fs::path(inf).replace_extension(".pnf");
    if (!WriteFile(inf, package.infText) || !WriteFile(pnf, "PNF " + infName + "\n")) {
        *error = "cannot write " + inf.string();
        return false;
    }
    return true;
}

// Creates the service key or reuses an existing one; ImagePath names the same file InstallFiles
// copied, relative to the Windows folder.
void AddService(RegistryStore& store, const DriverPackage& package) {
    RegistryKey& service = store.Create(JoinKeyPath(kServicesKey, package.serviceName));
    Set(service, "ImagePath", REG_EXPAND_SZ, Sz("System32\\drivers\\" + package.serviceName + ".sys"));
    Set(service, "Type", REG_DWORD, Dword(1));  // kernel driver
    Set(service, "Start", REG_DWORD, Dword(3)); // on demand
    Set(service, "ErrorControl", REG_DWORD, Dword(1));
}

// Instance n lives at Enum\<hardwareId>\<n> and points through its Driver value to a new
// Class\{class}\NNNN key, the pair that device removal deletes together.
void AddInstance(RegistryStore& store, const DriverPackage& package, const std::string& infName, unsigned n) {
    const std::string classKey = JoinKeyPath(kClassKey, package.classGuid);
    const std::string driver = package.classGuid + "\\" + NextDriverKey(store, classKey);
    RegistryKey& device = store.Create(JoinKeyPath(kEnumKey, package.hardwareId + "\\" + std::to_string(n)));
    Set(device, "HardwareID", REG_MULTI_SZ, MultiSz(package.hardwareId));
    Set(device, "ClassGUID", REG_SZ, Sz(package.classGuid));
    Set(device, "Service", REG_SZ, Sz(package.serviceName));
    Set(device, "Driver", REG_SZ, Sz(driver));
    RegistryKey& driverKey = store.Create(JoinKeyPath(kClassKey, driver));
    // The system keeps the matching id in lower case.
    Set(driverKey, "MatchingDeviceId", REG_SZ, Sz(Lower(package.hardwareId)));
    Set(driverKey, "InfPath", REG_SZ, Sz(infName));
    Set(driverKey, "DriverDesc", REG_SZ, Sz(package.description));
}

} // namespace

// Files are written before the registry is touched, so a failed copy leaves the store unchanged. A
// failed store change leaves the files in place. With 0 instances only the service key is added.
bool InstallDriverPackage(const std::string& root, const DriverPackage& package, unsigned instances,
                          std::string* error) {
    const std::string infName = NextOemInfName(fs::path(root) / kInfFolder);
    if (!InstallFiles(root, package, infName, error))
        return false;
    const DWORD result = ChangeRegistryAt(root, [&](RegistryStore& store) -> DWORD {
        AddService(store, package);
        for (unsigned n = 0; n < instances; ++n)
            AddInstance(store, package, infName, n);
        return ERROR_SUCCESS;
    });
    // *error is written only on failure; on success it keeps whatever it held.
    if (result != ERROR_SUCCESS)
        *error = "cannot change the registry store of " + root + " (error " + std::to_string(result) + ")";
    return result == ERROR_SUCCESS;
}

// Builds the INF with CRLF line ends, splicing in the hardware id and service name so that its
// AddService and file entries match the service key and .sys file InstallDriverPackage creates.
std::string UnitDriverInfText(const std::string& hardwareId, const std::string& serviceName) {
    return "; QV-70 series unit driver\r\n"
           "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=USB\r\n"
           "ClassGUID={36FC9E60-C465-11CF-8056-444553540000}\r\nProvider=%Sonorelay%\r\n\r\n"
           "[Manufacturer]\r\n%Sonorelay%=Units\r\n\r\n"
           "[Units]\r\n%Unit%=Unit.Install," +
           hardwareId + "\r\n\r\n[Unit.Install]\r\nCopyFiles=Unit.Files\r\n\r\n[Unit.Files]\r\n" +
           serviceName + ".sys\r\n\r\n[Unit.Install.Services]\r\nAddService=" + serviceName +
           ",2,Unit.Service\r\n\r\n[Unit.Service]\r\nServiceType=1\r\nStartType=3\r\nErrorControl=1\r\n"
           "ServiceBinary=%12%\\" +
           serviceName + ".sys\r\n\r\n[Strings]\r\nSonorelay=\"Sonorelay\"\r\nUnit=\"QV-70 series unit\"\r\n";
}

} // namespace qv70::win32
