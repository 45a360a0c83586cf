// A stub of the unit driver for the device library's tests: it registers the
// unit's device interface on each simulated unit, keeps the one-handle rule,
// and answers control codes, reads and writes from a script the test fills.
// Dispatch runs at PASSIVE_LEVEL in the caller's thread.
#include "nt_kernel.h"
#include "qv70_ioctl.h"
#include "qv70_stub_script.h"
#include "wdm_stub.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using qv70::test::WdmStubComplete;

// The one script for the whole module, so every simulated unit shares it. Among other things,
// openHandles counts handles across all units.
Qv70StubScript g_script;

// Counts each create before the busy check, so a refused attempt still shows in `creates`. While
// any handle is open, every create fails with busy.
NTSTATUS DispatchCreate(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ++g_script.creates;
    if (g_script.openHandles > 0)
        return WdmStubComplete(irp, STATUS_DEVICE_BUSY);
    ANSI_STRING name{};
    RtlUnicodeStringToAnsiString(&name, &stack->FileObject->FileName, TRUE);
    std::snprintf(g_script.lastFileName, sizeof g_script.lastFileName, "%s", name.Buffer ? name.Buffer : "");
    RtlFreeAnsiString(&name);
    g_script.lastAccess = stack->Parameters.Create.SecurityContext
                              ? stack->Parameters.Create.SecurityContext->DesiredAccess
                              : 0;
    // A create with no file name (the unit itself) always succeeds. A named create completes with
    // the scripted createStatus. Only a successful create counts as an open handle.
    const NTSTATUS status = g_script.lastFileName[0] ? g_script.createStatus : STATUS_SUCCESS;
    if (NT_SUCCESS(status))
        ++g_script.openHandles;
    return WdmStubComplete(irp, status);
}

// Also installed for cleanup, but only the close request lowers the count, so each handle is
// subtracted once and the count never goes below 0.
NTSTATUS DispatchClose(PDEVICE_OBJECT, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CLOSE && g_script.openHandles > 0)
        --g_script.openHandles;
    return WdmStubComplete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchReadWrite(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const bool read = stack->MajorFunction == IRP_MJ_READ;
    const ULONG length = stack->Parameters.Read.Length;
    const ULONG shortBy = read ? g_script.readShortBy : g_script.writeShortBy;
    // The transfer completes short by the scripted amount, floored at 0. For example, 1000
    // requested with writeShortBy 36 completes 964.
    const ULONG done = length > shortBy ? length - shortBy : 0;
    if (read && done) {
        // The device uses direct I/O, so a read's buffer is reached through the request's MDL and
        // filled with readFill. Written bytes are only added to the count, never stored.
        auto* data = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        RtlFillMemory(data, done, g_script.readFill);
    }
    if (!read)
        g_script.bytesWritten += done;
    return WdmStubComplete(irp, STATUS_SUCCESS, done);
}

NTSTATUS DispatchControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    ++g_script.controls;
    g_script.lastCode = code;
    g_script.lastInputLength = in;
    if (buffer)
        std::memcpy(g_script.lastInput, buffer, std::min<ULONG>(in, sizeof g_script.lastInput));
    // A command request with exactly 2 input bytes and room for 2 output bytes is matched on its
    // first byte against commandSet, before the general replies. Anything else falls through to
    // the per-code reply.
    if (code == IOCTL_QV70_COMMAND && in == 2 && out >= 2) {
        ++g_script.commandsSent;
        const UCHAR word = buffer[0];
        if (word < 64 && g_script.commandSet[word]) {
            std::memcpy(buffer, &g_script.commandReply[word], 2);
            return WdmStubComplete(irp, STATUS_SUCCESS, 2);
        }
    }
    const int slot = Qv70StubSlot(code);
    // Codes outside the two mapped function ranges, and codes with no scripted reply, are refused.
    if (slot < 0 || slot >= 16 || !g_script.replies[slot].set)
        return WdmStubComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
    const Qv70StubReply& reply = g_script.replies[slot];
    // The reply is cut to the caller's output length. A failing status returns 0 bytes, whatever
    // was scripted.
    const ULONG info = std::min<ULONG>(reply.info, out);
    if (info)
        std::memcpy(buffer, reply.bytes, info);
    return WdmStubComplete(irp, reply.status, NT_SUCCESS(reply.status) ? info : 0);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    // Registers the unit's interface class on each simulated unit and asks for direct I/O, which
    // DispatchReadWrite relies on.
    return qv70::test::WdmStubAddDevice(driver, pdo, kQv70DeviceInterfaceClass, sizeof(qv70::test::WDM_STUB_EXTENSION),
                                        DO_DIRECT_IO, nullptr);
}

void Unload(PDRIVER_OBJECT) {}

} // namespace

// Exported so tests can fill and inspect the script from outside the driver module.
DRIVER_ENTRY_EXPORT Qv70StubScript* Qv70StubScriptOf() {
    return &g_script;
}

DRIVER_ENTRY_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    driver->MajorFunction[IRP_MJ_PNP] = qv70::test::WdmStubDispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = qv70::test::WdmStubDispatchPower;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchClose;
    driver->MajorFunction[IRP_MJ_READ] = DispatchReadWrite;
    driver->MajorFunction[IRP_MJ_WRITE] = DispatchReadWrite;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    return STATUS_SUCCESS;
}
