/*
 * Installs a driver package for the simulated unit into DIR/root and prints the shell line naming
 * that root. The package brings together a hardware id built from the simulated unit's vendor and
 * product ids, a USB class GUID, the service name, the driver module path and INF text generated
 * for that id and service. InstallDriverPackage lays it out for `units` units, and any error it
 * reports ends the run through Fail.
 */
#include "sim_system_root.h"

#include "command_outcome.h"

#include "commands.h"
#include "driver_install.h"
#include "system_root.h"
#include "unit_descriptors.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace qv70::cli {
namespace {

constexpr char kServiceName[] = "QV70_USB";
constexpr char kUsbClassGuid[] = "{36FC9E60-C465-11CF-8056-444553540000}";

std::string UnitHardwareId() {
    char id[32];
    // Each id is printed as at least four uppercase hex digits; the resulting 21 characters fit
    // the 32-byte buffer.
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", unsigned(unitsim::kUnitVendorId),
                  unsigned(unitsim::kUnitProductId));
    return id;
}

std::string UnitDriverModule() {
    // An empty QV70_UNIT_DRIVER counts as unset.
    const char* chosen = std::getenv("QV70_UNIT_DRIVER");
    if (chosen && *chosen)
        return chosen;
    std::error_code ec;
    // The module is QV70_USB.so beside the running executable; if /proc/self/exe cannot be read,
    // the path is the bare file name.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (program.parent_path() / (std::string(kServiceName) + ".so")).string();
}

std::string ShellWord(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

void MakeSimSystemRoot(const std::string& folder, unsigned units) {
    // Made absolute so the printed export line still names this root from other folders.
    const std::string root = std::filesystem::absolute(std::filesystem::path(folder) / "root").string();
    const win32::DriverPackage package{UnitHardwareId(),
                                       kUsbClassGuid,
                                       kServiceName,
                                       UnitDriverModule(),
                                       win32::UnitDriverInfText(UnitHardwareId(), kServiceName),
                                       "QV-70 series unit"};
    std::string error;
    if (!win32::InstallDriverPackage(root, package, units, &error))
        Fail("qv70: " + error);
    std::printf("export %s=%s\n", win32::kSystemRootVariable, ShellWord(root).c_str());
}

} // namespace qv70::cli
