// A driver that refuses to be removed: it starts, forwards what it is sent,
// and fails IRP_MN_QUERY_REMOVE_DEVICE, as a driver whose device is busy
// does.  Installed in place of the unit driver to see a vetoed DIF_REMOVE.
#include "nt_kernel.h"

namespace {

// Per-device storage allocated by IoCreateDevice, holding the device returned by attaching to the
// stack.
struct DeviceExtension {
    PDEVICE_OBJECT lower;
};

PDEVICE_OBJECT Lower(PDEVICE_OBJECT device) {
    return static_cast<DeviceExtension*>(device->DeviceExtension)->lower;
}

// Skipping the stack location hands the lower driver these parameters unchanged, with no
// completion routine.
NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(Lower(device), irp);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    // Completing with failure without passing the IRP down is the veto; the lower drivers never
    // see the query.
    case IRP_MN_QUERY_REMOVE_DEVICE:
        irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_UNSUCCESSFUL;
    case IRP_MN_REMOVE_DEVICE: {
        // Read before IoDeleteDevice frees the extension that holds it.
        PDEVICE_OBJECT lower = Lower(device);
        irp->IoStatus.Status = STATUS_SUCCESS;
        const NTSTATUS status = PassDown(device, irp);
        IoDetachDevice(lower);
        IoDeleteDevice(device);
        return status;
    }
    default:
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(device, irp);
    }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    // Lets the next power IRP start before this one is passed on.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(Lower(device), irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT device = nullptr;
    const NTSTATUS status =
        IoCreateDevice(driver, sizeof(DeviceExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    static_cast<DeviceExtension*>(device->DeviceExtension)->lower = IoAttachDeviceToDeviceStack(device, pdo);
    // Cleared once attached so the device can receive IRPs.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// Nothing to free: each device is deleted on its remove IRP.
void Unload(PDRIVER_OBJECT) {}

} // namespace

DRIVER_ENTRY_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    return STATUS_SUCCESS;
}
