// The stand-in bus driver's dispatch for physical device objects: it answers
// PnP and power as a simple bus driver does and hands internal device
// control requests (URBs) to the bus child.
#include "bus_pdo.h"

#include "device_object_extension.h"
#include "pool.h"
#include "system_thread.h"

namespace {

// The extension holds the BusPdoContext built in place by NtCreateBusPdo.
BusPdoContext* ContextOf(PDEVICE_OBJECT pdo) {
    return static_cast<BusPdoContext*>(pdo->DeviceExtension);
}

// Returns the status it completed with, so a dispatch routine can return this call directly.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Surprise removal and removal can both arrive. The exchange tells the child only once, and the
// set flag also turns away later internal requests in DispatchInternalDeviceControl.
void NotifyUnplugged(PDEVICE_OBJECT pdo) {
    BusPdoContext* context = ContextOf(pdo);
    if (!context->unplugNotified.exchange(true))
        context->child->Unplugged();
}

// Sleep states map to D3 except S1 and S2, which the bus leaves unspecified.
constexpr DEVICE_POWER_STATE kDeviceStateOf[PowerSystemMaximum] = {
    PowerDeviceUnspecified, // PowerSystemUnspecified
    PowerDeviceD0,          // PowerSystemWorking
    PowerDeviceUnspecified, // PowerSystemSleeping1
    PowerDeviceUnspecified, // PowerSystemSleeping2
    PowerDeviceD3,          // PowerSystemSleeping3
    PowerDeviceD3,          // PowerSystemHibernate
    PowerDeviceD3,          // PowerSystemShutdown
};

// Only a version 1 structure at least as large as the known one is filled in.
NTSTATUS QueryCapabilities(PDEVICE_OBJECT pdo, PIRP irp) {
    PDEVICE_CAPABILITIES caps = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
    if (!caps || caps->Size < sizeof(DEVICE_CAPABILITIES) || caps->Version != 1)
        return Complete(irp, STATUS_INVALID_PARAMETER);
    caps->Removable = TRUE;
    caps->SurpriseRemovalOK = FALSE;
    caps->UniqueID = FALSE;
    // Address and UINumber both report the plug sequence given at creation.
    caps->Address = pdo->DeviceObjectExtension->PlugSequence;
    caps->UINumber = pdo->DeviceObjectExtension->PlugSequence;
    for (int s = 0; s < PowerSystemMaximum; ++s)
        caps->DeviceState[s] = kDeviceStateOf[s];
    caps->SystemWake = PowerSystemUnspecified;
    caps->DeviceWake = PowerDeviceUnspecified;
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS QueryTargetRelation(PDEVICE_OBJECT pdo, PIRP irp) {
    // The list goes to the caller through Information, and the caller owns both it and the
    // reference taken on the PDO below.
    auto* relations = static_cast<PDEVICE_RELATIONS>(
        NtPoolAllocateFor(PagedPool, sizeof(DEVICE_RELATIONS), NtPoolTag("PnpR"), nullptr));
    if (!relations)
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    relations->Count = 1;
    relations->Objects[0] = pdo;
    ObReferenceObject(pdo);
    return Complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(relations));
}

// Start, stop and remove queries need no work from this bus and simply succeed.
NTSTATUS DispatchPnp(PDEVICE_OBJECT pdo, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
        NotifyUnplugged(pdo);
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_CAPABILITIES:
        return QueryCapabilities(pdo, irp);
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation)
            return QueryTargetRelation(pdo, irp);
        break;
    default:
        break;
    }
    // Not ours to answer: leave what the drivers above set.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchPower(PDEVICE_OBJECT pdo, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Called before each power IRP is completed, so the next power IRP for this PDO can be sent.
    PoStartNextPowerIrp(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_SET_POWER:
        // Only device power states are recorded on the PDO; system power sets just succeed.
        if (stack->Parameters.Power.Type == DevicePowerState)
            PoSetPowerState(pdo, DevicePowerState, stack->Parameters.Power.State);
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_POWER:
        return Complete(irp, STATUS_SUCCESS);
    default: // no wake support, no power sequence
        return Complete(irp, STATUS_NOT_SUPPORTED);
    }
}

NTSTATUS DispatchInternalDeviceControl(PDEVICE_OBJECT pdo, PIRP irp) {
    BusPdoContext* context = ContextOf(pdo);
    // Once the child has been told it is unplugged, new requests fail here and never reach it.
    if (context->unplugNotified)
        return Complete(irp, STATUS_NO_SUCH_DEVICE);
    return context->child->InternalDeviceControl(pdo, irp);
}

// System control requests are completed with whatever status the IRP already carries.
NTSTATUS DispatchSystemControl(PDEVICE_OBJECT, PIRP irp) {
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Every major function not set in BusDriver is refused.
NTSTATUS DispatchOther(PDEVICE_OBJECT, PIRP irp) {
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

// Built on the first call; every bus PDO shares this one driver object.
DRIVER_OBJECT* BusDriver() {
    static DRIVER_EXTENSION extension{};
    static DRIVER_OBJECT driver = [] {
        DRIVER_OBJECT object{};
        object.Type = IO_TYPE_DRIVER;
        object.Size = sizeof(DRIVER_OBJECT);
        for (auto& dispatch : object.MajorFunction)
            dispatch = DispatchOther;
        object.MajorFunction[IRP_MJ_PNP] = DispatchPnp;
        object.MajorFunction[IRP_MJ_POWER] = DispatchPower;
        object.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternalDeviceControl;
        object.MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
        return object;
    }();
    // Links the driver and its extension both ways; later calls store the same values again.
    driver.DriverExtension = &extension;
    extension.DriverObject = &driver;
    return &driver;
}

} // namespace

// Returns nullptr when IoCreateDevice fails; the extension is sized for a BusPdoContext.
PDEVICE_OBJECT NtCreateBusPdo(std::shared_ptr<BusChild> child, const std::u16string& instanceId,
                              ULONG sequence) {
    PDEVICE_OBJECT pdo = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(BusDriver(), sizeof(BusPdoContext), nullptr, FILE_DEVICE_BUS_EXTENDER,
                                   FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo)))
        return nullptr;
    // Placement new builds the context in the raw extension memory, which is why NtDeleteBusPdo
    // must run its destructor explicitly.
    new (pdo->DeviceExtension) BusPdoContext{std::move(child), false};
    pdo->DeviceObjectExtension->InstanceId = instanceId;
    pdo->DeviceObjectExtension->PlugSequence = sequence;
    // Cleared last, after the context and ids are set, so the PDO is fully built before requests
    // can be sent to it.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return pdo;
}

void NtDeleteBusPdo(PDEVICE_OBJECT pdo) {
    // Releases the context's hold on the child; it must come before IoDeleteDevice frees the
    // extension memory.
    ContextOf(pdo)->~BusPdoContext();
    IoDeleteDevice(pdo);
}
