// A small WDM function driver for the stand-in kernel's own tests: an echo
// device that forwards PnP and power, logs what it sees, and can be told to
// break a rule so that the verifier's reports can be seen.
#include "test_wdm_driver.h"
#include "nt_kernel.h"

#include <cstdio>

namespace {

struct DeviceExtension {
    PDEVICE_OBJECT lower;
    PDEVICE_OBJECT pdo;
    UNICODE_STRING interfaceName;
    PIRP pended;
};

std::vector<std::string> g_events;
KSPIN_LOCK g_eventLock;

void Log(const std::string& event) {
    KIRQL old;
    KeAcquireSpinLock(&g_eventLock, &old);
    g_events.push_back(event);
    KeReleaseSpinLock(&g_eventLock, old);
}

std::string Hex(ULONG value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

DeviceExtension* Ext(PDEVICE_OBJECT device) {
    return static_cast<DeviceExtension*>(device->DeviceExtension);
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS SignalEvent(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS ForwardAndWait(PDEVICE_OBJECT device, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalEvent, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(Ext(device)->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    DeviceExtension* ext = Ext(device);
    UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    Log("PNP " + Hex(minor));
    switch (minor) {
    case IRP_MN_START_DEVICE: {
        NTSTATUS status = ForwardAndWait(device, irp);
        if (NT_SUCCESS(status))
            status = IoSetDeviceInterfaceState(&ext->interfaceName, TRUE);
        return Complete(irp, status);
    }
    case IRP_MN_SURPRISE_REMOVAL:
        IoSetDeviceInterfaceState(&ext->interfaceName, FALSE);
        break;
    case IRP_MN_REMOVE_DEVICE: {
        IoSetDeviceInterfaceState(&ext->interfaceName, FALSE);
        IoSkipCurrentIrpStackLocation(irp);
        NTSTATUS status = IoCallDriver(ext->lower, irp);
        RtlFreeUnicodeString(&ext->interfaceName);
        IoDetachDevice(ext->lower);
        IoDeleteDevice(device);
        return status;
    }
    default:
        break;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->lower, irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.Power.Type == SystemPowerState)
        Log(std::string(stack->MinorFunction == IRP_MN_QUERY_POWER ? "QUERY" : "POWER") + " S" +
            std::to_string(stack->Parameters.Power.State.SystemState - 1));
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(Ext(device)->lower, irp);
}

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    static const char* const kNames[] = {"CREATE", "?", "CLOSE"};
    if (stack->MajorFunction == IRP_MJ_CLEANUP) {
        Log("CLEANUP");
    } else {
        ANSI_STRING name{};
        RtlUnicodeStringToAnsiString(&name, &stack->FileObject->FileName, TRUE);
        Log(std::string(kNames[stack->MajorFunction]) + " " + name.Buffer);
        RtlFreeAnsiString(&name);
    }
    return Complete(irp, STATUS_SUCCESS);
}

// Reads fill the caller's buffer (direct I/O) with 'R'; writes are counted.
NTSTATUS DispatchReadWrite(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG length = stack->Parameters.Read.Length;
    if (stack->MajorFunction == IRP_MJ_READ && length) {
        auto* data = static_cast<char*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        RtlFillMemory(data, length, 'R');
    }
    return Complete(irp, STATUS_SUCCESS, length);
}

void CancelPended(PDEVICE_OBJECT device, PIRP irp) {
    Ext(device)->pended = nullptr;
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Log("CANCELLED");
    Complete(irp, STATUS_CANCELLED);
}

NTSTATUS SendUrbToBus(PDEVICE_OBJECT device) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    PIRP irp = IoBuildDeviceIoControlRequest(0x220003, Ext(device)->lower, nullptr, 0, nullptr, 0, TRUE,
                                             &done, &ioStatus);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (IoCallDriver(Ext(device)->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return ioStatus.Status;
}

NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_TEST_ECHO:
        return Complete(irp, STATUS_SUCCESS, in < out ? in : out);
    case IOCTL_TEST_OUT_DIRECT: {
        auto* data = static_cast<char*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        RtlCopyMemory(data, irp->AssociatedIrp.SystemBuffer, in < out ? in : out);
        return Complete(irp, STATUS_SUCCESS, in < out ? in : out);
    }
    case IOCTL_TEST_PEND: {
        KIRQL irql;
        IoAcquireCancelSpinLock(&irql);
        IoSetCancelRoutine(irp, CancelPended);
        Ext(device)->pended = irp;
        IoMarkIrpPending(irp);
        IoReleaseCancelSpinLock(irql);
        return STATUS_PENDING;
    }
    case IOCTL_TEST_LEAK_POOL:
        ExAllocatePoolWithTag(NonPagedPool, 24, NtPoolTag("Leak"));
        return Complete(irp, STATUS_SUCCESS);
    case IOCTL_TEST_FORGET:
        return STATUS_SUCCESS; // neither completed nor pending: a fault
    case IOCTL_TEST_COMPLETE_TWICE:
        Complete(irp, STATUS_SUCCESS);
        return Complete(irp, STATUS_SUCCESS);
    case IOCTL_TEST_URB:
        return Complete(irp, SendUrbToBus(device));
    case IOCTL_TEST_WRITE_ONLY:
        return Complete(irp, STATUS_SUCCESS);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT device;
    NTSTATUS status = IoCreateDevice(driver, sizeof(DeviceExtension), nullptr, FILE_DEVICE_UNKNOWN,
                                     FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    DeviceExtension* ext = Ext(device);
    ext->pdo = pdo;
    status = IoRegisterDeviceInterface(pdo, &kTestInterfaceClass, nullptr, &ext->interfaceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    ext->lower = IoAttachDeviceToDeviceStack(device, pdo);
    device->Flags |= DO_DIRECT_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    Log("ADD");
    return STATUS_SUCCESS;
}

void Unload(PDRIVER_OBJECT) {
    Log("UNLOAD");
}

} // namespace

DRIVER_ENTRY_EXPORT std::vector<std::string>* TestDriverEvents() {
    return &g_events;
}

DRIVER_ENTRY_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    KeInitializeSpinLock(&g_eventLock);
    g_events.clear();
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_READ] = DispatchReadWrite;
    driver->MajorFunction[IRP_MJ_WRITE] = DispatchReadWrite;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    return STATUS_SUCCESS;
}
