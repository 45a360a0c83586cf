// A small WDM function driver for the stand-in kernel's own tests: an echo
// device that forwards PnP and power, logs what it sees, and can be told to
// break a rule so that the verifier's reports can be seen.
#include "test_wdm_driver.h"
#include "nt_kernel.h"
#include "wdm_stub.h"

#include <cstdio>

namespace {

using qv70::test::WdmStubComplete;

// Per-device storage whose size is handed to WdmStubAddDevice; stub holds the stub's own state,
// including Lower, the device below this one that SendUrbToBus sends to.
struct DeviceExtension {
    qv70::test::WDM_STUB_EXTENSION stub;
    // The IRP held by IOCTL_TEST_PEND; it is set under the cancel spin lock, and CancelPended
    // clears it before completing the IRP.
    PIRP pended;
};

// Event names in arrival order; DriverEntry empties it, and TestDriverEvents hands out the vector
// itself, so entries logged later show through that pointer.
std::vector<std::string> g_events;
KSPIN_LOCK g_eventLock;

// Dispatch routines can run on several threads at once, so each append happens under g_eventLock,
// which DriverEntry initializes before any routine is registered.
void Log(const std::string& event) {
    KIRQL old;
    KeAcquireSpinLock(&g_eventLock, &old);
    g_events.push_back(event);
    KeReleaseSpinLock(&g_eventLock, old);
}

// Formats a code as at least two upper-case hex digits, e.g. 2 gives "0x02" and 0x17 gives "0x17";
// sixteen bytes fit the longest ULONG, "0x" plus eight digits and the terminator.
std::string Hex(ULONG value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

DeviceExtension* Ext(PDEVICE_OBJECT device) {
    return static_cast<DeviceExtension*>(device->DeviceExtension);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    // The minor code is read and logged while this routine still owns the IRP, before the stub
    // takes it.
    Log("PNP " + Hex(IoGetCurrentIrpStackLocation(irp)->MinorFunction));
    return qv70::test::WdmStubDispatchPnp(device, irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Only system power IRPs are logged; SYSTEM_POWER_STATE numbers PowerSystemWorking as 1, so
    // subtracting one gives the S-state, e.g. PowerSystemHibernate (5) logs "POWER S4" or "QUERY
    // S4".
    if (stack->Parameters.Power.Type == SystemPowerState)
        Log(std::string(stack->MinorFunction == IRP_MN_QUERY_POWER ? "QUERY" : "POWER") + " S" +
            std::to_string(stack->Parameters.Power.State.SystemState - 1));
    return qv70::test::WdmStubDispatchPower(device, irp);
}

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Indexed by major code: IRP_MJ_CREATE is 0 and IRP_MJ_CLOSE is 2; slot 1 only fills the gap,
    // as only create, close and cleanup come here.
    static const char* const kNames[] = {"CREATE", "?", "CLOSE"};
    if (stack->MajorFunction == IRP_MJ_CLEANUP) {
        Log("CLEANUP");
    } else {
        ANSI_STRING name{};
        // TRUE makes the runtime allocate name.Buffer, which RtlFreeAnsiString releases once the
        // text is logged.
        RtlUnicodeStringToAnsiString(&name, &stack->FileObject->FileName, TRUE);
        Log(std::string(kNames[stack->MajorFunction]) + " " + name.Buffer);
        RtlFreeAnsiString(&name);
    }
    return WdmStubComplete(irp, STATUS_SUCCESS);
}

// Reads fill the caller's buffer (direct I/O) with 'R'; writes are counted.
NTSTATUS DispatchReadWrite(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Read and Write parameters share one layout with Length first, so this length serves both;
    // with DO_DIRECT_IO set in AddDevice the buffer comes as irp->MdlAddress, and a zero-length
    // read maps nothing.
    ULONG length = stack->Parameters.Read.Length;
    if (stack->MajorFunction == IRP_MJ_READ && length) {
        auto* data = static_cast<char*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        RtlFillMemory(data, length, 'R');
    }
    // The full length is reported for both, so a 10-byte write completes with Information 10
    // though its data is never read.
    return WdmStubComplete(irp, STATUS_SUCCESS, length);
}

void CancelPended(PDEVICE_OBJECT device, PIRP irp) {
    // Runs with the cancel spin lock held; clearing pended first means nothing else finds the IRP,
    // and the lock is released at the saved CancelIrql before the IRP is completed, as completion
    // must not happen under it.
    Ext(device)->pended = nullptr;
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Log("CANCELLED");
    WdmStubComplete(irp, STATUS_CANCELLED);
}

NTSTATUS SendUrbToBus(PDEVICE_OBJECT device) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    // A synchronous internal device-control IRP with no buffers for the device below; when it
    // completes, done is signalled, ioStatus filled and the IRP freed by the I/O manager.
    PIRP irp = IoBuildDeviceIoControlRequest(0x220003, Ext(device)->stub.Lower, nullptr, 0, nullptr, 0, TRUE,
                                             &done, &ioStatus);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Only a pending return needs the wait; otherwise the lower driver has finished and ioStatus
    // already holds the result. done and ioStatus live in this frame, so it must not return before
    // completion.
    if (IoCallDriver(Ext(device)->stub.Lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return ioStatus.Status;
}

NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_TEST_ECHO:
        // Completes with the smaller length, e.g. 10 bytes in and 4 out report 4.
        return WdmStubComplete(irp, STATUS_SUCCESS, in < out ? in : out);
    case IOCTL_TEST_OUT_DIRECT: {
        auto* data = static_cast<char*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        // Copies the buffered input into the output pages described by the MDL, again at most the
        // shorter length.
        RtlCopyMemory(data, irp->AssociatedIrp.SystemBuffer, in < out ? in : out);
        return WdmStubComplete(irp, STATUS_SUCCESS, in < out ? in : out);
    }
    case IOCTL_TEST_PEND: {
        KIRQL irql;
        // Cancel routine, pended and the pending mark are all set inside the cancel spin lock, so
        // a cancel cannot fall between them; the mark must precede returning STATUS_PENDING.
        IoAcquireCancelSpinLock(&irql);
        IoSetCancelRoutine(irp, CancelPended);
        Ext(device)->pended = irp;
        IoMarkIrpPending(irp);
        IoReleaseCancelSpinLock(irql);
        return STATUS_PENDING;
    }
    case IOCTL_TEST_LEAK_POOL:
        ExAllocatePoolWithTag(NonPagedPool, 24, NtPoolTag("Leak"));
        return WdmStubComplete(irp, STATUS_SUCCESS);
    case IOCTL_TEST_FORGET:
        return STATUS_SUCCESS; // neither completed nor pending: a fault
    case IOCTL_TEST_COMPLETE_TWICE:
        WdmStubComplete(irp, STATUS_SUCCESS);
        return WdmStubComplete(irp, STATUS_SUCCESS);
    case IOCTL_TEST_URB:
        // The IRP ends with whatever the lower device returned, or STATUS_INSUFFICIENT_RESOURCES
        // if no IRP could be built.
        return WdmStubComplete(irp, SendUrbToBus(device));
    case IOCTL_TEST_WRITE_ONLY:
        return WdmStubComplete(irp, STATUS_SUCCESS);
    default:
        return WdmStubComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    // DO_DIRECT_IO makes reads and writes arrive with an MDL; ADD is logged only when the device
    // was created.
    NTSTATUS status = qv70::test::WdmStubAddDevice(driver, pdo, kTestInterfaceClass, sizeof(DeviceExtension),
                                                   DO_DIRECT_IO, nullptr);
    if (NT_SUCCESS(status))
        Log("ADD");
    return status;
}

void Unload(PDRIVER_OBJECT) {
    Log("UNLOAD");
}

} // namespace

DRIVER_ENTRY_EXPORT std::vector<std::string>* TestDriverEvents() {
    return &g_events;
}

DRIVER_ENTRY_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    // The lock is ready and the log emptied before any routine is registered, so each load starts
    // a fresh log.
    KeInitializeSpinLock(&g_eventLock);
    g_events.clear();
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    // Cleanup shares the create and close routine, which tells it apart by major code.
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_READ] = DispatchReadWrite;
    driver->MajorFunction[IRP_MJ_WRITE] = DispatchReadWrite;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    return STATUS_SUCCESS;
}
