// The PnP manager: device nodes for plugged bus children, driver loading per
// hardware id, the PnP IRP sequences of arrival, eject, rebalance and
// unplug, system power changes, and the kernel's shutdown.
#include "pnp_manager.h"

#include "bus_pdo.h"
#include "device_interface.h"
#include "device_object_extension.h"
#include "driver_loader.h"
#include "io_manager.h"
#include "pnp_internal.h"
#include "pool.h"
#include "system_thread.h"
#include "verifier.h"
#include "waited_irp.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

namespace {

// One node exists for each plug. After removal it stays in the map with pdo null and state Removed
// (or NotStarted after a failed start). NtQueryDeviceState can then still answer, and Find skips
// the node. Nodes leave the map only at shutdown.
struct DeviceNode {
    NtDeviceId id;
    std::shared_ptr<BusChild> child;
    std::string hardwareId;
    std::string instanceId;
    PDEVICE_OBJECT pdo;
    // When non-null, the node holds one count in driver->devices, and ReleaseDriver gives that
    // count back.
    DriverImage* driver;
    NtDeviceState state;
    bool removeWhenClosed; // unplugged while handles were open
};

// The mutex is recursive because public entry points call each other while holding it:
// NtShutdownKernel and NtRequestSystemPowerState both call NtSetSystemPowerState, which locks
// again.
struct PnpState {
    std::recursive_mutex lock;
    std::map<std::string, std::string> driverForHardwareId; // upper-case id -> module path
    std::map<std::string, DriverImage*> loaded;             // module path -> image
    // std::map keeps each node at a fixed address across insertions. Plug relies on this when it
    // stores &node in the PDO's extension.
    std::map<NtDeviceId, DeviceNode> nodes;
    // When set, drivers are looked up by instance id through this, and driverForHardwareId is
    // ignored.
    NtDriverLocator installedDrivers; // set: drivers come from the installed state
    // Ids start at 1, so 0 is free to mean "no device" in NtFindDeviceByInstanceId.
    NtDeviceId nextId = 1;
    bool exitHookInstalled = false;
};

PnpState& State() {
    static auto* state = new PnpState(); // outlives the exit hook
    return *state;
}

std::string Upper(std::string text) {
    // The cast to unsigned char keeps bytes above 127 out of the negative range, which toupper
    // does not accept.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::u16string Widen(const std::string& text) {
    // Copies each byte into one UTF-16 unit, which gives the same text only for ASCII ids.
    return std::u16string(text.begin(), text.end());
}

// Sends one PnP or power IRP to the top of the node's stack and waits for it.
NTSTATUS SendToStack(DeviceNode& node, UCHAR major, UCHAR minor,
                     const std::function<void(PIO_STACK_LOCATION)>& setUp, ULONG_PTR* information = nullptr) {
    // Takes a reference on the top of the stack. Both return paths below drop it.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(node.pdo);
    WaitedIrp waited;
    if (!NtAllocateWaitedIrp(&waited, top, STATUS_NOT_SUPPORTED)) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The IRP has not been sent yet, so its next location is the one the top driver will see as
    // its current location.
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(waited.irp);
    stack->MajorFunction = major;
    stack->MinorFunction = minor;
    if (setUp)
        setUp(stack);
    NtCallWaited(&waited, top);
    NTSTATUS status = NtWaitWaited(&waited);
    // Information is read only from an IRP that was not abandoned. For an abandoned IRP,
    // *information is left as the caller set it.
    if (information && !waited.abandoned)
        *information = waited.irp->IoStatus.Information;
    NtFreeWaited(&waited);
    ObDereferenceObject(top);
    return status;
}

NTSTATUS SendPnp(DeviceNode& node, UCHAR minor,
                 const std::function<void(PIO_STACK_LOCATION)>& setUp = nullptr,
                 ULONG_PTR* information = nullptr) {
    return SendToStack(node, IRP_MJ_PNP, minor, setUp, information);
}

NTSTATUS SendSystemPower(DeviceNode& node, UCHAR minor, SYSTEM_POWER_STATE state) {
    return SendToStack(node, IRP_MJ_POWER, minor, [state](PIO_STACK_LOCATION stack) {
        stack->Parameters.Power.Type = SystemPowerState;
        stack->Parameters.Power.State.SystemState = state;
        // PowerSystemWorking maps to no action, PowerSystemShutdown maps to shutdown, and every
        // other state, such as a sleep state, maps to sleep.
        stack->Parameters.Power.ShutdownType =
            state == PowerSystemWorking
                ? PowerActionNone
                : (state == PowerSystemShutdown ? PowerActionShutdown : PowerActionSleep);
    });
}

// A relations list carries one reference per object and lives in pool. Both are released here, and
// an Information of 0 (no list) does nothing.
void FreeRelations(ULONG_PTR information) {
    auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(information);
    if (!relations)
        return;
    for (ULONG i = 0; i < relations->Count; ++i)
        ObDereferenceObject(relations->Objects[i]);
    ExFreePool(relations);
}

// The queries a system makes of a freshly started device.
void QueryStartedDevice(DeviceNode& node) {
    // The capabilities live in this frame and the IRP only points at them. That is valid because
    // SendPnp waits for completion before returning.
    DEVICE_CAPABILITIES caps{};
    caps.Size = sizeof caps;
    caps.Version = 1;
    caps.Address = caps.UINumber = 0xFFFFFFFF;
    SendPnp(node, IRP_MN_QUERY_CAPABILITIES,
            [&caps](PIO_STACK_LOCATION stack) { stack->Parameters.DeviceCapabilities.Capabilities = &caps; });
    // The results of the capability and device-state queries are not checked. Only the relations
    // query decides whether there is anything to free.
    SendPnp(node, IRP_MN_QUERY_PNP_DEVICE_STATE);
    ULONG_PTR relations = 0;
    NTSTATUS status = SendPnp(
        node, IRP_MN_QUERY_DEVICE_RELATIONS,
        [](PIO_STACK_LOCATION stack) { stack->Parameters.QueryDeviceRelations.Type = BusRelations; },
        &relations);
    if (NT_SUCCESS(status))
        FreeRelations(relations);
}

NTSTATUS StartDevice(DeviceNode& node) {
    // One empty resource list serves as both the raw and the translated list, and it lives only
    // until SendPnp returns.
    CM_RESOURCE_LIST resources{0};
    NTSTATUS status = SendPnp(node, IRP_MN_START_DEVICE, [&resources](PIO_STACK_LOCATION stack) {
        stack->Parameters.StartDevice.AllocatedResources = &resources;
        stack->Parameters.StartDevice.AllocatedResourcesTranslated = &resources;
    });
    if (!NT_SUCCESS(status))
        return status;
    // Once START succeeds, the device counts as started. Failures in the queries and the S0 power
    // IRP that follow do not change the result.
    node.state = NtDeviceState::Started;
    NtDeviceInterfacesStarted(node.pdo);
    QueryStartedDevice(node);
    SendSystemPower(node, IRP_MN_SET_POWER, PowerSystemWorking);
    return STATUS_SUCCESS;
}

// Registered once per process by the first plug, so shutdown runs at exit only if a device was
// ever plugged.
void InstallExitHook(PnpState& state) {
    if (!state.exitHookInstalled) {
        state.exitHookInstalled = true;
        std::atexit(NtShutdownKernel);
    }
}

// The module that serves a device; "" when none does.
std::string DriverModuleFor(PnpState& state, const std::string& hardwareId, const std::string& instanceId) {
    // The installed locator, when set, decides by instance id. Otherwise the upper-cased hardware
    // id is looked up. An empty result makes DriverFor fail with STATUS_NOT_FOUND.
    if (state.installedDrivers)
        return state.installedDrivers(instanceId);
    auto entry = state.driverForHardwareId.find(Upper(hardwareId));
    return entry == state.driverForHardwareId.end() ? std::string() : entry->second;
}

DriverImage* DriverFor(PnpState& state, const DeviceNode& node, NTSTATUS* status) {
    const std::string module = DriverModuleFor(state, node.hardwareId, node.instanceId);
    if (module.empty()) {
        *status = STATUS_NOT_FOUND;
        return nullptr;
    }
    // Each module is loaded once, and later devices of the same module share the image. Only a
    // successful load is cached, so a failed load is tried again on the next plug.
    auto loaded = state.loaded.find(module);
    if (loaded != state.loaded.end())
        return loaded->second;
    DriverImage* image = NtLoadDriverImage(module, status);
    if (image)
        state.loaded[module] = image;
    return image;
}

bool SameText(const std::string& a, const std::string& b) {
    return Upper(a) == Upper(b);
}

// "<hardware id>\<n>": per boot (the node's id) with drivers in memory; the
// lowest number free among plugged devices of the hardware id with installed ones.
std::string InstanceIdFor(PnpState& state, const std::string& hardwareId, NtDeviceId newId) {
    if (!state.installedDrivers)
        return hardwareId + "\\" + std::to_string(newId);
    for (unsigned n = 0;; ++n) {
        const std::string candidate = hardwareId + "\\" + std::to_string(n);
        const bool taken = std::any_of(state.nodes.begin(), state.nodes.end(), [&](const auto& entry) {
            return entry.second.pdo && SameText(entry.second.instanceId, candidate);
        });
        if (!taken)
            return candidate;
    }
}

// Null, or a driver that still serves other devices, is left loaded. When the last device goes,
// the image is dropped from the cache before unloading, so a later plug loads it fresh.
void ReleaseDriver(PnpState& state, DriverImage* image) {
    if (!image || --image->devices > 0)
        return;
    state.loaded.erase(image->path);
    NtUnloadDriverImage(image);
}

// The end of a node's stack: REMOVE_DEVICE to its drivers, then the PDO goes.
void RemoveStack(PnpState& state, DeviceNode& node) {
    // REMOVE_DEVICE goes only to a stack that has a driver. A node whose driver was never found
    // just loses its PDO.
    if (node.driver)
        SendPnp(node, IRP_MN_REMOVE_DEVICE);
    // A device still attached is reported, but removal goes on and the PDO is deleted anyway.
    if (node.pdo->AttachedDevice)
        NtVerifierReport(VerifierRule::DeviceObjectLeak,
                         "device %s still attached to its PDO after REMOVE_DEVICE", node.hardwareId.c_str());
    NtDisableDeviceInterfaces(node.pdo);
    NtDeleteBusPdo(node.pdo);
    // A null pdo is the mark of a removed node that Find and every loop over the nodes test for.
    node.pdo = nullptr;
    node.state = NtDeviceState::Removed;
    // Cleared so that a later close of the last handle does not remove the node a second time.
    node.removeWhenClosed = false;
    ReleaseDriver(state, node.driver);
    node.driver = nullptr;
}

DeviceNode* Find(PnpState& state, NtDeviceId id) {
    auto found = state.nodes.find(id);
    return found == state.nodes.end() || !found->second.pdo ? nullptr : &found->second;
}

} // namespace

void NtRegisterDriverForHardwareId(const std::string& hardwareId, const std::string& modulePath) {
    PnpState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    // A later registration for the same id, in any letter case, replaces the earlier one.
    state.driverForHardwareId[Upper(hardwareId)] = modulePath;
}

void NtUseInstalledDrivers(NtDriverLocator locator) {
    PnpState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    state.installedDrivers = std::move(locator);
}

NtDeviceId NtFindDeviceByInstanceId(const std::string& instanceId) {
    PnpState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    for (auto& [id, node] : state.nodes)
        if (node.pdo && SameText(node.instanceId, instanceId))
            return id;
    // No plugged device has this instance id; 0 is never a node id.
    return 0;
}

namespace {

// The sequence is: take an id, name the instance, create the PDO, record the node, find and load
// the driver, call AddDevice, and then optionally start. Failures after the node is recorded leave
// it in the map.
NTSTATUS Plug(std::shared_ptr<BusChild> child, NtDeviceId* id, bool start) {
    PnpState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    InstallExitHook(state);
    // The id is used up even when creating the PDO fails.
    NtDeviceId newId = state.nextId++;
    std::string hardwareId = child->HardwareId();
    std::string instanceId = InstanceIdFor(state, hardwareId, newId);
    PDEVICE_OBJECT pdo = NtCreateBusPdo(child, Widen(instanceId), newId);
    if (!pdo)
        return STATUS_INSUFFICIENT_RESOURCES;
    DeviceNode& node = state.nodes[newId];
    node = DeviceNode{newId,   std::move(child),          hardwareId, instanceId, pdo,
                      nullptr, NtDeviceState::NotStarted, false};
    // The PDO points back to its node so that NtPnpLastHandleClosed can find the node from a
    // device object.
    pdo->DeviceObjectExtension->PnpNode = &node;
    // The id is reported as soon as the node exists. If the driver lookup or AddDevice then fails,
    // the caller holds the id of a plugged node with no driver, which NtStartDevice refuses.
    if (id)
        *id = newId;

    NTSTATUS status;
    DriverImage* driver = DriverFor(state, node, &status);
    if (!driver)
        return status;
    // The count is taken before AddDevice runs; ReleaseDriver on the failure path undoes it and
    // may unload the image.
    ++driver->devices;
    node.driver = driver;
    PDRIVER_ADD_DEVICE addDevice = driver->extension.AddDevice;
    status = addDevice ? addDevice(&driver->object, pdo) : STATUS_INVALID_DEVICE_REQUEST;
    // AddDevice is expected to attach a device to the PDO; returning success without doing so
    // counts as failure.
    if (NT_SUCCESS(status) && !pdo->AttachedDevice)
        status = STATUS_UNSUCCESSFUL; // AddDevice attached nothing
    // An attached device that is still initializing is reported but does not fail the plug.
    if (NT_SUCCESS(status) && (IoGetAttachedDevice(pdo)->Flags & DO_DEVICE_INITIALIZING))
        NtVerifierReport(VerifierRule::DriverBugCheck, "%s: AddDevice left DO_DEVICE_INITIALIZING set",
                         driver->name.c_str());
    if (!NT_SUCCESS(status)) {
        node.driver = nullptr;
        ReleaseDriver(state, driver);
        return status;
    }
    // The node stays NotStarted with its driver attached until NtStartDevice is called.
    if (!start)
        return STATUS_SUCCESS;
    status = StartDevice(node);
    if (!NT_SUCCESS(status)) {
        // A device that failed to start is removed again, as a real system does.
        RemoveStack(state, node);
        // RemoveStack left the state Removed; this overwrites it, so a node whose start failed in
        // Plug reads as NotStarted even though its PDO is gone.
        node.state = NtDeviceState::NotStarted;
    }
    return status;
}

} // namespace

NTSTATUS NtPlugDevice(std::shared_ptr<BusChild> child, NtDeviceId* id) {
    return Plug(std::move(child), id, true);
}

NTSTATUS NtPlugDeviceWithoutStart(std::shared_ptr<BusChild> child, NtDeviceId* id) {
    return Plug(std::move(child), id, false);
}

NTSTATUS NtStartDevice(NtDeviceId id) {
    PnpState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    DeviceNode* node = Find(state, id);
    // Unknown or removed ids, nodes without a driver and nodes already started are all refused.
    if (!node || !node->driver || node->state == NtDeviceState::Started)
        return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = StartDevice(*node);
    if (!NT_SUCCESS(status))
        RemoveStack(state, *node);
    return status;
}

NTSTATUS NtUnplugDevice(NtDeviceId id) {
    PnpState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    DeviceNode* node = Find(state, id);
    if (!node)
        return STATUS_NO_SUCH_DEVICE;
    // Sent only once per node: a second unplug while handles are still open skips it.
    if (node->driver && node->state != NtDeviceState::SurpriseRemoved) {
        SendPnp(*node, IRP_MN_SURPRISE_REMOVAL);
        node->state = NtDeviceState::SurpriseRemoved;
    }
    // Interfaces are disabled before the handle check, so the deferred case also stops new opens
    // through an interface.
    NtDisableDeviceInterfaces(node->pdo);
    // With handles still open, removal waits for NtPnpLastHandleClosed, and the caller gets
    // STATUS_PENDING.
    if (NtIoOpenHandlesOn(node->pdo) > 0) {
        node->removeWhenClosed = true;
        return STATUS_PENDING;
    }
    RemoveStack(state, *node);
    return STATUS_SUCCESS;
}

void NtPnpLastHandleClosed(PDEVICE_OBJECT physicalDeviceObject) {
    PnpState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    auto* node = static_cast<DeviceNode*>(physicalDeviceObject->DeviceObjectExtension->PnpNode);
    // A node removed meanwhile no longer names this device object.
    if (node && node->pdo == physicalDeviceObject && node->removeWhenClosed)
        RemoveStack(state, *node);
}

NTSTATUS NtEjectDevice(NtDeviceId id) {
    PnpState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    DeviceNode* node = Find(state, id);
    if (!node)
        return STATUS_NO_SUCH_DEVICE;
    // Only a started device with a driver is asked. Open handles veto the eject before any IRP is
    // sent, and any other node is removed directly.
    if (node->driver && node->state == NtDeviceState::Started) {
        if (NtIoOpenHandlesOn(node->pdo) > 0)
            return STATUS_DEVICE_BUSY; // vetoed: open handles
        NTSTATUS status = SendPnp(*node, IRP_MN_QUERY_REMOVE_DEVICE);
        if (!NT_SUCCESS(status)) {
            // A refused query is followed by CANCEL_REMOVE, so the drivers can undo whatever the
            // query made them prepare.
            SendPnp(*node, IRP_MN_CANCEL_REMOVE_DEVICE);
            return status;
        }
    }
    RemoveStack(state, *node);
    return STATUS_SUCCESS;
}

NTSTATUS NtRebalanceDevice(NtDeviceId id) {
    PnpState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    DeviceNode* node = Find(state, id);
    if (!node || node->state != NtDeviceState::Started)
        return STATUS_INVALID_DEVICE_STATE;
    // The device is stopped and restarted the same way an eject is queried: a refused query is
    // cancelled, and the device stays started.
    NTSTATUS status = SendPnp(*node, IRP_MN_QUERY_STOP_DEVICE);
    if (!NT_SUCCESS(status)) {
        SendPnp(*node, IRP_MN_CANCEL_STOP_DEVICE);
        return status;
    }
    status = SendPnp(*node, IRP_MN_STOP_DEVICE);
    // The node is marked Stopped even when STOP fails, and then it is not restarted. A failed
    // restart also leaves it Stopped with its stack in place.
    node->state = NtDeviceState::Stopped;
    if (!NT_SUCCESS(status))
        return status;
    return StartDevice(*node);
}

NTSTATUS NtSetSystemPowerState(SYSTEM_POWER_STATE systemState) {
    PnpState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    NTSTATUS result = STATUS_SUCCESS;
    // Only started devices are sent the IRP. A failure does not stop the loop, and the last
    // failing status is the one returned.
    for (auto& [id, node] : state.nodes) {
        if (!node.pdo || !node.driver || node.state != NtDeviceState::Started)
            continue;
        NTSTATUS status = SendSystemPower(node, IRP_MN_SET_POWER, systemState);
        if (!NT_SUCCESS(status))
            result = status;
    }
    return result;
}

NTSTATUS NtRequestSystemPowerState(SYSTEM_POWER_STATE systemState) {
    PnpState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    // Every started device is queried before any is set. The first refusal ends the request, and
    // devices already queried get no further IRP.
    for (auto& [id, node] : state.nodes) {
        if (!node.pdo || !node.driver || node.state != NtDeviceState::Started)
            continue;
        NTSTATUS status = SendSystemPower(node, IRP_MN_QUERY_POWER, systemState);
        if (!NT_SUCCESS(status))
            return status;
    }
    // This locks the recursive mutex a second time while the query loop's lock is still held.
    return NtSetSystemPowerState(systemState);
}

NtDeviceState NtQueryDeviceState(NtDeviceId id) {
    PnpState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    auto found = state.nodes.find(id);
    // Ids that were never plugged, and any id after shutdown has cleared the map, read as Removed.
    return found == state.nodes.end() ? NtDeviceState::Removed : found->second.state;
}

PDEVICE_OBJECT NtPhysicalDeviceObject(NtDeviceId id) {
    PnpState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    DeviceNode* node = Find(state, id);
    return node ? node->pdo : nullptr;
}

std::vector<NtDeviceId> NtPluggedDevices() {
    PnpState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    std::vector<NtDeviceId> ids;
    // Ids come out in ascending order because the map is sorted by id.
    for (auto& [id, node] : state.nodes)
        if (node.pdo)
            ids.push_back(id);
    return ids;
}

std::vector<std::string> NtLoadedDrivers() {
    PnpState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    std::vector<std::string> paths;
    for (auto& [path, image] : state.loaded)
        paths.push_back(path);
    return paths;
}

void NtShutdownKernel() {
    PnpState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    // As at process exit: handles close first, then the system goes to S5 and the stacks come down.
    NtIoCloseAllHandles();
    // Devices still started get the S5 IRP before their stacks are removed below.
    NtSetSystemPowerState(PowerSystemShutdown);
    for (auto& [id, node] : state.nodes)
        if (node.pdo)
            RemoveStack(state, node);
    // After this, NtQueryDeviceState reads Removed for every id.
    state.nodes.clear();
    // Abandoned IRPs are freed only after every stack is gone.
    NtFreeAbandonedIrps();
    // Anything still counted now was neither completed nor abandoned by a driver.
    size_t irps = NtIrpsOutstanding();
    if (irps)
        NtVerifierReport(VerifierRule::IrpNeverCompleted, "%zu IRP(s) outstanding at shutdown", irps);
}
