// The stand-in USB bus: ports, start-up of the chosen unit backend, unplug
// and replug.
#include "usb_bus.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

struct Port {
    UsbPluggedUnit unit;
    std::shared_ptr<UsbBusChild> child; // null while unplugged
    NtDeviceId device = 0;
    // A child whose cable was pulled from its own bus thread: released later
    // from another thread (a child cannot end its own thread).
    std::shared_ptr<UsbBusChild> retired;
};

std::mutex g_busLock;
std::vector<Port> g_ports;
bool g_fullSpeed = false;
bool g_busThreadOnly = false;

// A bus-wide setting: kept for ports plugged later, passed to those plugged now.
void SetOnEveryPort(bool* setting, bool on, void (UsbBusChild::*apply)(bool)) {
    std::lock_guard guard(g_busLock);
    *setting = on;
    for (Port& p : g_ports)
        if (p.child)
            (p.child.get()->*apply)(on);
}

Port* PortAt(int port) {
    return port >= 0 && size_t(port) < g_ports.size() ? &g_ports[size_t(port)] : nullptr;
}

// Plugs ports[port]'s unit through the PnP manager (outside the bus lock:
// the driver's start sends URBs). The hub resets every unit that arrives, as
// a real one does: a unit pulled in the middle of a transfer must not carry
// it (and whatever it holds for it) into its next life.
NTSTATUS PlugPort(int port) {
    std::shared_ptr<UsbBusChild> child, retired;
    UsbUnit arriving{};
    {
        std::lock_guard guard(g_busLock);
        Port* p = PortAt(port);
        if (!p)
            return STATUS_INVALID_PARAMETER;
        if (p->child)
            return STATUS_DEVICE_BUSY;
        retired = std::move(p->retired);
        child = std::make_shared<UsbBusChild>(p->unit.unit, p->unit.owner);
        child->SetFullSpeedTiming(g_fullSpeed);
        child->SetCompletionsOnBusThreadOnly(g_busThreadOnly);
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
        arriving = p->unit.unit;
    }
    if (arriving.ops)
        arriving.ops->BusReset(arriving.context);
    NtDeviceId device = 0;
    const NTSTATUS status = NtPlugDevice(child, &device);
    std::lock_guard guard(g_busLock);
    g_ports[size_t(port)].device = device;
    return status;
}

} // namespace

NTSTATUS UsbStartUnits(const UsbUnitBackend* backend, std::string* error) {
    static std::once_flag once;
    static NTSTATUS result = STATUS_SUCCESS;
    static std::string firstError;
    std::call_once(once, [backend] {
        const char* timing = std::getenv("QV70_USB_TIMING");
        if (timing && std::string(timing) == "full-speed")
            UsbSetFullSpeedTiming(true);
        const char* completions = std::getenv("QV70_USB_COMPLETIONS");
        if (completions && std::string(completions) == "bus-thread")
            UsbSetCompletionsOnBusThreadOnly(true);
        if (backend)
            result = backend->Start(&firstError);
    });
    if (error)
        *error = firstError;
    return result;
}

NTSTATUS UsbPlugUnit(UsbPluggedUnit unit, int* port) {
    {
        std::lock_guard guard(g_busLock);
        g_ports.push_back(Port{std::move(unit), nullptr, 0, nullptr});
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

UsbPluggedUnit UsbPortUnit(int port) {
    std::lock_guard guard(g_busLock);
    Port* p = PortAt(port);
    return p ? p->unit : UsbPluggedUnit{};
}

NtDeviceId UsbPortDevice(int port) {
    std::lock_guard guard(g_busLock);
    Port* p = PortAt(port);
    return p ? p->device : 0;
}

void UsbSetFullSpeedTiming(bool on) {
    SetOnEveryPort(&g_fullSpeed, on, &UsbBusChild::SetFullSpeedTiming);
}

void UsbSetCompletionsOnBusThreadOnly(bool on) {
    SetOnEveryPort(&g_busThreadOnly, on, &UsbBusChild::SetCompletionsOnBusThreadOnly);
}
