// Runs in the caller's thread at PASSIVE_LEVEL: every call below goes
// straight into the stand-in I/O manager.
#include "kernel_session.h"

#include "device_interface.h"
#include "installed_drivers.h"
#include "io_manager.h"
#include "libusb_backend.h"
#include "pnp_manager.h"
#include "sim_backend.h"
#include "system_root.h"
#include "usb_bus.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace qv70::win32 {
namespace {

constexpr char kUnitDriverFileName[] = "QV70_USB.so";
constexpr char kUnitDriverVariable[] = "QV70_UNIT_DRIVER";

// The folder of the loaded module (library or program) this code is part of.
std::string ThisModuleFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ThisModuleFolder), &info) || !info.dli_fname)
        return ".";
    const std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The unit backends this build has, in order: the first one the process asks
// for plugs its units. Real units come last: they are what remains when no
// simulated setup is named.
const UsbUnitBackend* const kUnitBackends[] = {
    &unitsim::kSimulatedUnitBackend,
    &usbhost::kLibusbUnitBackend,
};

const UsbUnitBackend* ChosenBackend() {
    for (const UsbUnitBackend* backend : kUnitBackends)
        if (backend->Chosen())
            return backend;
    return nullptr;
}

std::string HardwareIdOf(const UsbUnitBackend& backend) {
    const UsbDeviceIds ids = backend.Ids();
    char id[32];
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", unsigned(ids.vendorId), unsigned(ids.productId));
    return id;
}

bool Boot() {
    // With a system root, what is installed there decides, so that an
    // installation or a removal lasts from one process to the next.
    if (SystemRootFolder())
        NtUseInstalledDrivers(&InstalledDriverModule);
    else
        for (const UsbUnitBackend* backend : kUnitBackends)
            NtRegisterDriverForHardwareId(HardwareIdOf(*backend), UnitDriverModule());
    std::string error;
    if (NT_SUCCESS(UsbStartUnits(ChosenBackend(), &error)))
        return true;
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
}

// Interface link names come as "\??\..."; user mode sees them as "\\?\...".
std::string UserModePath(const std::u16string& link) {
    std::string path;
    path.reserve(link.size());
    for (char16_t c : link)
        path.push_back(c < 0x100 ? char(c) : '?');
    if (path.rfind("\\??\\", 0) == 0)
        path[1] = '\\';
    return path;
}

} // namespace

std::string UnitDriverModule() {
    const char* chosen = std::getenv(kUnitDriverVariable);
    return chosen && *chosen ? chosen : ThisModuleFolder() + "/" + kUnitDriverFileName;
}

bool EnsureKernelBooted() {
    static const bool booted = Boot();
    return booted;
}

std::vector<std::string> PresentInterfacePaths(const GUID& interfaceClass) {
    EnsureKernelBooted();
    std::vector<std::string> paths;
    for (const std::u16string& link : NtQueryPresentInterfaces(interfaceClass))
        paths.push_back(UserModePath(link));
    return paths;
}

int SubscribeInterfaceChanges(const GUID& interfaceClass, InterfaceChangeListener listener) {
    return NtSubscribeInterfaceChange([wanted = interfaceClass, listener = std::move(listener)](
                                          const GUID& changed, bool arrival, const std::u16string& link) {
        if (changed == wanted)
            listener(arrival, UserModePath(link));
    });
}

void UnsubscribeInterfaceChanges(int subscription) {
    NtUnsubscribeInterfaceChange(subscription);
}

bool KernelInstancePresent(const std::string& instanceId) {
    EnsureKernelBooted();
    return NtFindDeviceByInstanceId(instanceId) != 0;
}

KernelStatus KernelEjectInstance(const std::string& instanceId) {
    EnsureKernelBooted();
    const NtDeviceId device = NtFindDeviceByInstanceId(instanceId);
    return device ? NtEjectDevice(device) : STATUS_NO_SUCH_DEVICE;
}

KernelStatus KernelOpen(const std::string& path, std::uint32_t desiredAccess, void** handle) {
    EnsureKernelBooted();
    return NtIoOpen(path, desiredAccess, handle);
}

KernelStatus KernelClose(void* handle) {
    return NtIoClose(handle);
}

KernelStatus KernelRead(void* handle, void* buffer, std::uint32_t length, std::uint32_t* transferred) {
    return NtIoRead(handle, buffer, length, transferred);
}

KernelStatus KernelWrite(void* handle, const void* buffer, std::uint32_t length, std::uint32_t* transferred) {
    return NtIoWrite(handle, buffer, length, transferred);
}

KernelStatus KernelControl(void* handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                           void* output, std::uint32_t outputLength, std::uint32_t* returned) {
    return NtIoControl(handle, code, input, inputLength, output, outputLength, returned);
}

} // namespace qv70::win32
