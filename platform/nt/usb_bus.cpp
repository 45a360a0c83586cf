// The stand-in USB bus: ports, boot from the simulated-unit configuration,
// unplug and replug.
#include "usb_bus.h"

#include "sim_config.h"
#include "sim_unit.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

struct Port {
    std::shared_ptr<qv70::unitsim::SimUnit> unit;
    std::shared_ptr<UsbBusChild> child; // null while unplugged
    NtDeviceId device = 0;
    // A child whose cable was pulled from its own bus thread: released later
    // from another thread (a child cannot end its own thread).
    std::shared_ptr<UsbBusChild> retired;
};

std::mutex g_busLock;
std::vector<Port> g_ports;
bool g_fullSpeed = false;

Port* PortAt(int port) {
    return port >= 0 && size_t(port) < g_ports.size() ? &g_ports[size_t(port)] : nullptr;
}

// Plugs ports[port]'s unit through the PnP manager (outside the bus lock:
// the driver's start sends URBs).
NTSTATUS PlugPort(int port) {
    std::shared_ptr<UsbBusChild> child, retired;
    {
        std::lock_guard guard(g_busLock);
        Port* p = PortAt(port);
        if (!p)
            return STATUS_INVALID_PARAMETER;
        if (p->child)
            return STATUS_DEVICE_BUSY;
        retired = std::move(p->retired);
        child = std::make_shared<UsbBusChild>(p->unit->AsUsbUnit(), p->unit);
        child->SetFullSpeedTiming(g_fullSpeed);
        // A cable pulled by fault injection ends as a real unplug does.
        std::weak_ptr<UsbBusChild> weak = child;
        child->SetDisconnectHandler([port, weak] {
            NtDeviceId device = 0;
            {
                std::lock_guard inner(g_busLock);
                Port* q = PortAt(port);
                if (!q || !q->child || q->child != weak.lock())
                    return;
                device = q->device;
                q->retired = std::move(q->child);
            }
            NtUnplugDevice(device);
        });
        p->child = child;
    }
    NtDeviceId device = 0;
    const NTSTATUS status = NtPlugDevice(child, &device);
    std::lock_guard guard(g_busLock);
    g_ports[size_t(port)].device = device;
    return status;
}

} // namespace

NTSTATUS UsbBootSimulatedUnits(std::string* error) {
    static std::once_flag once;
    static NTSTATUS result = STATUS_SUCCESS;
    static std::string firstError;
    std::call_once(once, [] {
        const char* timing = std::getenv("QV70_USB_TIMING");
        if (timing && std::string(timing) == "full-speed")
            UsbSetFullSpeedTiming(true);
        const char* path = std::getenv(qv70::unitsim::kSimConfigVariable);
        if (path && *path)
            result = UsbPlugUnitsFromConfig(path, &firstError);
    });
    if (error)
        *error = firstError;
    return result;
}

NTSTATUS UsbPlugUnitsFromConfig(const std::string& path, std::string* error) {
    // Every unit is made before any is plugged: a bad line plugs nothing.
    std::vector<std::shared_ptr<qv70::unitsim::SimUnit>> units;
    try {
        for (const auto& config : qv70::unitsim::LoadSimConfig(path))
            units.push_back(qv70::unitsim::SimUnit::Create(config));
    } catch (const qv70::unitsim::SimConfigError& e) {
        if (error)
            *error = e.what();
        return STATUS_UNSUCCESSFUL;
    }
    for (auto& unit : units) {
        int port = 0;
        UsbPlugUnit(std::move(unit), &port); // a unit no driver serves is still plugged
    }
    return STATUS_SUCCESS;
}

NTSTATUS UsbPlugUnit(std::shared_ptr<qv70::unitsim::SimUnit> unit, int* port) {
    {
        std::lock_guard guard(g_busLock);
        g_ports.push_back(Port{std::move(unit), nullptr, 0});
        *port = int(g_ports.size()) - 1;
    }
    return PlugPort(*port);
}

NTSTATUS UsbUnplugPort(int port) {
    std::shared_ptr<UsbBusChild> child;
    NtDeviceId device = 0;
    {
        std::lock_guard guard(g_busLock);
        Port* p = PortAt(port);
        if (!p || !p->child)
            return STATUS_NO_SUCH_DEVICE;
        child = std::move(p->child);
        device = p->device;
    }
    child->SetDisconnectHandler(nullptr);
    child->Disconnect();
    return NtUnplugDevice(device);
}

NTSTATUS UsbReplugPort(int port) {
    return PlugPort(port);
}

int UsbPortCount() {
    std::lock_guard guard(g_busLock);
    return int(g_ports.size());
}

std::shared_ptr<UsbBusChild> UsbPortChild(int port) {
    std::lock_guard guard(g_busLock);
    Port* p = PortAt(port);
    return p ? p->child : nullptr;
}

std::shared_ptr<qv70::unitsim::SimUnit> UsbPortUnit(int port) {
    std::lock_guard guard(g_busLock);
    Port* p = PortAt(port);
    return p ? p->unit : nullptr;
}

NtDeviceId UsbPortDevice(int port) {
    std::lock_guard guard(g_busLock);
    Port* p = PortAt(port);
    return p ? p->device : 0;
}

void UsbSetFullSpeedTiming(bool on) {
    std::lock_guard guard(g_busLock);
    g_fullSpeed = on;
    for (Port& p : g_ports)
        if (p.child)
            p.child->SetFullSpeedTiming(on);
}
