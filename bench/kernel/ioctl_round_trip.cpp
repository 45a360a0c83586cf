// Cost of one device control request through the stand-in I/O manager to a
// driver and back (handle lookup, IRP, system buffer, dispatch, completion,
// copy-back), for a plain WDM driver and for a device built on the driver
// framework, against the bare dispatch on a reused IRP measured in the same
// run; and whether pool, IRP and resident memory stay flat over a million calls.
#include "io_manager.h"
#include "nt_kernel.h"
#include "pnp_manager.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// {0C9E5A21-7B34-4F18-A2D6-5E8B1C3F9A70} and ...71
constexpr GUID kEchoInterface = {
    0x0C9E5A21, 0x7B34, 0x4F18, {0xA2, 0xD6, 0x5E, 0x8B, 0x1C, 0x3F, 0x9A, 0x70}};
// Differs from kEchoInterface only in its last byte, which lets Measure open the plain driver's
// device and the framework's device separately.
constexpr GUID kFwEchoInterface = {
    0x0C9E5A21, 0x7B34, 0x4F18, {0xA2, 0xD6, 0x5E, 0x8B, 0x1C, 0x3F, 0x9A, 0x71}};
// METHOD_BUFFERED means the input and output share one system buffer, which the I/O manager fills
// from the input and copies back to the output.
constexpr ULONG kEcho = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr int kCalls = 1000000;
// 5000 ns is the 5 us target each round trip is measured against.
constexpr double kTargetNs = 5000.0;

// A bus child that only reports a hardware id and fails every internal request with
// STATUS_NOT_SUPPORTED, so the echo drivers run with no real bus beneath them.
struct NullChild : BusChild {
    std::string id;
    explicit NullChild(std::string hardwareId) : id(std::move(hardwareId)) {}
    std::string HardwareId() const override { return id; }
    NTSTATUS InternalDeviceControl(PDEVICE_OBJECT, PIRP irp) override {
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_NOT_SUPPORTED;
    }
};

// Scans /proc/self/status for the VmRSS line; std::stol skips the leading spaces and stops at "
// kB", and 0 means no such line was found.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// The result is the total time divided by the calls, so the cost of the loop and the lambda is
// spread over every call.
template <typename F>
double NanosecondsPerCall(int calls, F&& call) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        call();
    auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / calls;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED stops completion at this routine, so the IRP goes back
// to the caller and can be reused instead of being freed.
NTSTATUS Reached(PDEVICE_OBJECT, PIRP, PVOID) {
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The driver's dispatch and IoCompleteRequest alone, on one reused IRP.
double BareDispatchNs(PDEVICE_OBJECT top, char* input, ULONG inputLength, ULONG outputLength) {
    // The IRP gets the top device's stack size and is reused each time, so the bare figure leaves
    // out handle lookup, allocation and the copy of buffers.
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    double ns = NanosecondsPerCall(kCalls, [&] {
        IoReuseIrp(irp, STATUS_SUCCESS);
        irp->AssociatedIrp.SystemBuffer = input;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = kEcho;
        next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
        next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
        // The three TRUE values run the routine on success, on error and on cancel, so every call
        // ends in Reached.
        IoSetCompletionRoutine(irp, Reached, nullptr, TRUE, TRUE, TRUE);
        IoCallDriver(top, irp);
    });
    IoFreeIrp(irp);
    return ns;
}

bool Measure(const char* label, const char* hardwareId, const char* module, const GUID& interfaceClass) {
    NtRegisterDriverForHardwareId(hardwareId, module);
    NtDeviceId id;
    HANDLE handle;
    // Plugging a NullChild with the registered hardware id makes the module load and attach; setup
    // counts as failed when no interface of the class appears or its first path will not open.
    if (!NT_SUCCESS(NtPlugDevice(std::make_shared<NullChild>(hardwareId), &id)) ||
        NtQueryPresentInterfaces(interfaceClass).empty() ||
        !NT_SUCCESS(NtIoOpen(NtQueryPresentInterfaces(interfaceClass)[0], GENERIC_READ, &handle))) {
        std::fprintf(stderr, "cannot start and open the %s\n", label);
        return false;
    }
    char input[16] = "round trip";
    char output[16];
    ULONG returned;
    // The top of the stack above the PDO is where the I/O manager sends requests, so the bare
    // dispatch starts at the same device.
    PDEVICE_OBJECT top = IoGetAttachedDevice(NtPhysicalDeviceObject(id));
    double bareNs = BareDispatchNs(top, input, sizeof input, sizeof output);

    // This call stays outside the snapshots below, so allocations made on the first request do not
    // count as growth.
    NtIoControl(handle, kEcho, input, sizeof input, output, sizeof output, &returned); // warm-up
    NtPoolUsage poolBefore = NtPoolOutstanding();
    size_t irpsBefore = NtIrpsOutstanding();
    long rssBefore = ResidentKb();
    double ioctlNs = NanosecondsPerCall(
        kCalls, [&] { NtIoControl(handle, kEcho, input, sizeof input, output, sizeof output, &returned); });
    long rssAfter = ResidentKb();
    NtPoolUsage poolAfter = NtPoolOutstanding();
    size_t irpsAfter = NtIrpsOutstanding();
    NtIoClose(handle);
    // Unplugging removes the device, so the second Measure starts without the first driver's
    // device in place.
    NtUnplugDevice(id);

    std::printf("%s: IOCTL round trip through the I/O manager %.0f ns per call (%d calls)\n", label, ioctlNs,
                kCalls);
    std::printf("  bare dispatch + completion on a reused IRP: %.0f ns; round trip / bare = %.1fx\n", bareNs,
                ioctlNs / bareNs);
    std::printf("  round trip / 5 us target = %.2f (%s)\n", ioctlNs / kTargetNs,
                ioctlNs < kTargetNs ? "met" : "missed");
    std::printf("  over the run: pool blocks %zu -> %zu, IRPs %zu -> %zu, resident %ld -> %ld kB\n",
                poolBefore.blocks, poolAfter.blocks, irpsBefore, irpsAfter, rssBefore, rssAfter);
    return true;
}

} // namespace

int main() {
    // Because of the &&, a failed setup of the plain driver means the framework device is never
    // measured.
    bool ok = Measure("plain WDM echo driver", "BENCH\\ECHO", QV70_BENCH_ECHO_DRIVER, kEchoInterface) &&
              Measure("framework echo device", "BENCH\\FWECHO", QV70_BENCH_FW_ECHO_DRIVER, kFwEchoInterface);
    NtShutdownKernel();
    return ok ? 0 : 1;
}
