// Real units on the stand-in USB bus: discovery, checks and plugging.
#include "libusb_backend.h"

#include "exit_gate.h"

#include "libusb_unit.h"
#include "unit_ids.h"
#include "unit_shape.h"
#include "unit_watch.h"

#include "nt/usb_bus.h"

#include <libusb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qv70::usbhost {
namespace {

constexpr char kUdevRule[] = "70-qv70.rules";

// One context for the process: units keep their handles until the kernel
// shuts down, so it is never torn down.
libusb_context* Context() {
    static libusb_context* const context = [] {
        libusb_context* made = nullptr;
        if (libusb_init(&made) != 0)
            return static_cast<libusb_context*>(nullptr);
        if (!std::getenv("LIBUSB_DEBUG"))
            libusb_set_option(made, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
        return made;
    }();
    return context;
}

bool NoSimulatedSetup() {
    return true; // last in the process's table: what remains when no other backend is asked for
}

std::string Where(libusb_device* device) {
    char text[48];
    std::snprintf(text, sizeof text, "/dev/bus/usb/%03u/%03u", unsigned(libusb_get_bus_number(device)),
                  unsigned(libusb_get_device_address(device)));
    return text;
}

std::string OpenProblem(int result, const std::string& where) {
    if (result == LIBUSB_ERROR_ACCESS)
        return "USB unit " + where + ": permission denied; install the udev rule " + kUdevRule +
               " (see README, Install) and plug the unit in again";
    return "USB unit " + where + ": cannot open: " + libusb_strerror(libusb_error(result));
}

// The device's own configuration must be the unit's; empty when it is.
std::string ShapeProblem(libusb_device* device, const std::string& where) {
    libusb_device_descriptor d{};
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_device_descriptor(device, &d) != 0 ||
        libusb_get_config_descriptor(device, 0, &config) != 0)
        return "USB unit " + where + ": no configuration to read";
    const std::string problem = UnitShapeProblem(d, *config);
    libusb_free_config_descriptor(config);
    return problem.empty() ? problem : "USB unit " + where + ": not a unit's descriptors: " + problem;
}

// The port a unit is plugged into, known only after plugging; a unit that
// goes before that is pulled as soon as its port is known.
struct PortSlot {
    std::atomic<int> port{-1};
};

// The bus never lets go of a port from the port's own thread, where a unit
// finds out it has gone: the port is pulled from a thread of its own.
void PullPortLater(const std::shared_ptr<PortSlot>& slot) {
    ArmExitGate();
    std::thread([slot] {
        const ExitGatePass pass;
        const int port = slot->port.load();
        if (pass.Entered() && port >= 0)
            UsbUnplugPort(port);
    }).detach();
}

std::shared_ptr<LibusbUnit> OpenUnit(libusb_device* device, std::string* error) {
    const std::string where = Where(device);
    *error = ShapeProblem(device, where);
    if (!error->empty())
        return nullptr;
    libusb_device_handle* handle = nullptr;
    const int result = libusb_open(device, &handle);
    if (result != 0) {
        *error = OpenProblem(result, where);
        return nullptr;
    }
    return std::make_shared<LibusbUnit>(handle, where, nullptr);
}

// The units plugged so far, to know a device's arrival from one already held
// and to find the unit of a device that leaves.
std::mutex g_heldLock;
std::vector<std::weak_ptr<LibusbUnit>> g_held;

std::shared_ptr<LibusbUnit> HeldUnit(libusb_device* device) {
    std::lock_guard guard(g_heldLock);
    for (const auto& weak : g_held)
        if (auto unit = weak.lock(); unit && unit->Device() == device)
            return unit;
    return nullptr;
}

void Hold(const std::shared_ptr<LibusbUnit>& unit) {
    std::lock_guard guard(g_heldLock);
    std::erase_if(g_held, [](const auto& weak) { return weak.expired(); });
    g_held.push_back(unit);
}

NTSTATUS PlugUnit(const std::shared_ptr<LibusbUnit>& unit) {
    Hold(unit);
    auto slot = std::make_shared<PortSlot>();
    unit->SetGone([slot] { PullPortLater(slot); });
    int port = -1;
    const NTSTATUS status = UsbPlugUnit(UsbPluggedUnit{unit->AsUsbUnit(), unit}, &port);
    slot->port = port;
    if (unit->IsGone()) // it went while the port was being plugged, before its number was known
        UsbUnplugPort(port);
    return status;
}

// A device with the unit's ids came after start-up. Nobody waits on it, so a
// device that cannot be a unit is only reported on standard error.
void UnitArrived(libusb_device* device) {
    if (HeldUnit(device))
        return;
    std::string problem;
    if (auto unit = OpenUnit(device, &problem))
        PlugUnit(unit);
    else
        std::fprintf(stderr, "%s\n", problem.c_str());
}

// Its pending requests end as for a pulled cable, then the PnP manager
// removes the device.
void UnitLeft(libusb_device* device) {
    if (auto unit = HeldUnit(device))
        unit->Leave();
}

NTSTATUS StartRealUnits(std::string* error) {
    libusb_context* context = Context();
    if (!context)
        return STATUS_SUCCESS; // no USB on this machine: no units
    const UnitIds ids = ConfiguredUnitIds();
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    std::vector<std::shared_ptr<LibusbUnit>> units;
    std::string problem;
    for (ssize_t i = 0; i < count && problem.empty(); ++i)
        if (DeviceHasIds(list[i], ids))
            if (auto unit = OpenUnit(list[i], &problem))
                units.push_back(std::move(unit));
    if (list) // allocated even when it holds no device
        libusb_free_device_list(list, 1);
    if (!problem.empty()) {
        *error = problem;
        return STATUS_UNSUCCESSFUL; // all or none: the opened ones close here
    }
    for (const auto& unit : units)
        PlugUnit(unit); // a unit no driver serves is still plugged
    StartUnitWatch(context, ids, {UnitArrived, UnitLeft});
    return STATUS_SUCCESS;
}

} // namespace

const UsbUnitBackend kLibusbUnitBackend{
    "libusb",
    ConfiguredUnitIds,
    NoSimulatedSetup,
    StartRealUnits,
};

} // namespace qv70::usbhost
