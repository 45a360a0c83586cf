// IRPs through a two-device stack built by hand: completion order, pending
// propagation, cancellation, start-I/O packets and the verifier's IRP rules.
#include "nt_kernel.h"
#include "waited_irp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A driver whose dispatch routines the test sets per case.
struct TestDriver {
    DRIVER_OBJECT object{};
    DRIVER_EXTENSION extension{};
    // Every major function starts with a routine that completes the IRP as
    // STATUS_INVALID_DEVICE_REQUEST. A request that a case did not set up therefore still
    // completes and does not stay pending.
    TestDriver() {
        object.Type = IO_TYPE_DRIVER;
        object.DriverExtension = &extension;
        for (auto& dispatch : object.MajorFunction)
            dispatch = [](PDEVICE_OBJECT, PIRP irp) {
                irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
                IoCompleteRequest(irp, IO_NO_INCREMENT);
                return STATUS_INVALID_DEVICE_REQUEST;
            };
    }
};

// Completion routines append to g_order so a test can check which ones ran and how often. g_held
// keeps the IRP a dispatch left pending, for the test to complete later. SetUp clears both.
std::vector<int> g_order;
PIRP g_held = nullptr;

NTSTATUS CompleteAtOnce(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    // Information 7 is a marker; the tests look for it at the sender to see the lower driver's
    // values come back.
    irp->IoStatus.Information = 7;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS HoldPending(PDEVICE_OBJECT, PIRP irp) {
    IoMarkIrpPending(irp);
    g_held = irp;
    return STATUS_PENDING;
}

// The upper device's extension holds the device found at attach time. Copying the stack location
// passes the same request down. The completion routine runs on success, error and cancel. It marks
// the IRP pending again when the lower driver returned pending, so that state carries up the
// stack.
NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
    auto* lower = *static_cast<PDEVICE_OBJECT*>(device->DeviceExtension);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT owner, PIRP completed, PVOID) {
            g_order.push_back(1);
            EXPECT_NE(owner, nullptr);
            if (completed->PendingReturned)
                IoMarkIrpPending(completed);
            return STATUS_CONTINUE_COMPLETION;
        },
        nullptr, TRUE, TRUE, TRUE);
    return IoCallDriver(lower, irp);
}

class IrpStack : public ::testing::Test {
protected:
    TestDriver lowerDriver, upperDriver;
    PDEVICE_OBJECT lower = nullptr, upper = nullptr;

    // The upper device's extension has room for one pointer, filled from
    // IoAttachDeviceToDeviceStack so PassDown can find the lower device. Each test sets the lower
    // driver's routines itself.
    void SetUp() override {
        g_order.clear();
        g_held = nullptr;
        ASSERT_EQ(IoCreateDevice(&lowerDriver.object, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &lower),
                  STATUS_SUCCESS);
        ASSERT_EQ(IoCreateDevice(&upperDriver.object, sizeof(PDEVICE_OBJECT), nullptr, FILE_DEVICE_UNKNOWN, 0,
                                 FALSE, &upper),
                  STATUS_SUCCESS);
        *static_cast<PDEVICE_OBJECT*>(upper->DeviceExtension) = IoAttachDeviceToDeviceStack(upper, lower);
        upperDriver.object.MajorFunction[IRP_MJ_DEVICE_CONTROL] = PassDown;
    }
    void TearDown() override {
        IoDetachDevice(lower);
        IoDeleteDevice(upper);
        IoDeleteDevice(lower);
    }

    // Sends a device control to the top of the stack and waits for it.
    NTSTATUS SendControl(ULONG_PTR* information = nullptr) {
        // Completion fills this status block and signals the event. The wait is needed only after
        // STATUS_PENDING, since a request completed inside IoCallDriver has already filled
        // ioStatus.
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK ioStatus{};
        PIRP irp = IoBuildDeviceIoControlRequest(CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_BUFFERED, 0), upper,
                                                 nullptr, 0, nullptr, 0, FALSE, &done, &ioStatus);
        if (IoCallDriver(upper, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        if (information)
            *information = ioStatus.Information;
        return ioStatus.Status;
    }
};

} // namespace

// Attaching to a one-deep stack gives the upper device a stack size of 2.
TEST_F(IrpStack, AttachingGrowsTheStackSize) {
    EXPECT_EQ(upper->StackSize, 2);
    EXPECT_EQ(IoGetAttachedDevice(lower), upper);
}

// The lower driver completes inside the call, and the upper routine runs once. The marker reaches
// the sender, and no IRP is left allocated.
TEST_F(IrpStack, CompletionRunsTheUpperRoutineAndReachesTheSender) {
    lowerDriver.object.MajorFunction[IRP_MJ_DEVICE_CONTROL] = CompleteAtOnce;
    ULONG_PTR information = 0;
    EXPECT_EQ(SendControl(&information), STATUS_SUCCESS);
    EXPECT_EQ(information, 7u);
    EXPECT_EQ(g_order, std::vector<int>{1});
    EXPECT_EQ(NtIrpsOutstanding(), 0u);
}

// The lower driver holds the IRP, so PENDING travels up through PassDown. Completing it at
// DISPATCH_LEVEL must still signal the sender with the completer's status.
TEST_F(IrpStack, PendingIrpCompletedLaterFromDispatchLevel) {
    lowerDriver.object.MajorFunction[IRP_MJ_DEVICE_CONTROL] = HoldPending;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    PIRP irp = IoBuildDeviceIoControlRequest(1, upper, nullptr, 0, nullptr, 0, FALSE, &done, &ioStatus);
    EXPECT_EQ(IoCallDriver(upper, irp), STATUS_PENDING);
    ASSERT_EQ(g_held, irp);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
    EXPECT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ioStatus.Status, STATUS_CANCELLED);
}

// The IRP goes straight to the lower device. STATUS_MORE_PROCESSING_REQUIRED stops completion, so
// the IRP stays readable here, and the test must free it before the outstanding count drops to 0.
TEST_F(IrpStack, MoreProcessingRequiredGivesTheIrpBack) {
    PIRP irp = IoAllocateIrp(lower->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    KEVENT back;
    KeInitializeEvent(&back, NotificationEvent, FALSE);
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT, PIRP, PVOID context) {
            KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &back, TRUE, TRUE, TRUE);
    lowerDriver.object.MajorFunction[IRP_MJ_DEVICE_CONTROL] = CompleteAtOnce;
    IoCallDriver(lower, irp);
    EXPECT_EQ(KeReadStateEvent(&back), 1);
    EXPECT_EQ(irp->IoStatus.Information, 7u);
    IoFreeIrp(irp);
    EXPECT_EQ(NtIrpsOutstanding(), 0u);
}

// The cancel routine is entered holding the cancel spin lock. It releases the lock with CancelIrql
// before completing. Ending at PASSIVE_LEVEL shows the lock was released.
TEST_F(IrpStack, CancelRunsTheCancelRoutineUnderTheCancelLock) {
    lowerDriver.object.MajorFunction[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) {
        IoMarkIrpPending(irp);
        g_held = irp;
        IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP cancelled) {
            IoReleaseCancelSpinLock(cancelled->CancelIrql);
            cancelled->IoStatus.Status = STATUS_CANCELLED;
            IoCompleteRequest(cancelled, IO_NO_INCREMENT);
        });
        return STATUS_PENDING;
    };
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    PIRP irp = IoBuildDeviceIoControlRequest(1, upper, nullptr, 0, nullptr, 0, FALSE, &done, &ioStatus);
    IoCallDriver(upper, irp);
    EXPECT_TRUE(IoCancelIrp(irp));
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(ioStatus.Status, STATUS_CANCELLED);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// The sender still sees the first completion's success, and the second completion is counted
// exactly once.
TEST_F(IrpStack, VerifierCatchesSecondCompletion) {
    NtVerifierCapture capture;
    lowerDriver.object.MajorFunction[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT device, PIRP irp) {
        CompleteAtOnce(device, irp);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    };
    EXPECT_EQ(SendControl(), STATUS_SUCCESS);
    EXPECT_EQ(capture.Count(VerifierRule::IrpCompletedTwice), 1u);
}

// The do-nothing cancel routine is left set at completion, which the verifier counts once.
TEST_F(IrpStack, VerifierCatchesCompletionWithACancelRoutineSet) {
    NtVerifierCapture capture;
    lowerDriver.object.MajorFunction[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT device, PIRP irp) {
        IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP) {});
        return CompleteAtOnce(device, irp);
    };
    EXPECT_EQ(SendControl(), STATUS_SUCCESS);
    EXPECT_EQ(capture.Count(VerifierRule::IrpCompletedWithCancelRoutine), 1u);
}

namespace {

std::vector<PIRP> g_started;

void RecordStartIo(PDEVICE_OBJECT, PIRP irp) {
    g_started.push_back(irp);
}

} // namespace

// With the device idle, the first packet starts at once and the next two are queued. Each
// IoStartNextPacket at DISPATCH_LEVEL starts the next packet in order. The third finds the queue
// empty and clears CurrentIrp. The IRPs never complete, so the test frees them.
TEST_F(IrpStack, StartPacketRunsOneAtATimeInOrder) {
    g_started.clear();
    lowerDriver.object.DriverStartIo = RecordStartIo;
    PIRP a = IoAllocateIrp(1, FALSE), b = IoAllocateIrp(1, FALSE), c = IoAllocateIrp(1, FALSE);
    IoStartPacket(lower, a, nullptr, nullptr);
    IoStartPacket(lower, b, nullptr, nullptr);
    IoStartPacket(lower, c, nullptr, nullptr);
    EXPECT_EQ(g_started, std::vector<PIRP>{a});
    EXPECT_EQ(lower->CurrentIrp, a);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoStartNextPacket(lower, FALSE);
    IoStartNextPacket(lower, FALSE);
    IoStartNextPacket(lower, FALSE);
    KeLowerIrql(old);
    EXPECT_EQ(g_started, (std::vector<PIRP>{a, b, c}));
    EXPECT_EQ(lower->CurrentIrp, nullptr);
    for (PIRP irp : {a, b, c})
        IoFreeIrp(irp);
}

namespace {

// Sends a set-power IRP of the given kind to device and leaves it to the device's dispatch.
PIRP SendPower(PDEVICE_OBJECT device, POWER_STATE_TYPE type) {
    // The completion routine returns STATUS_MORE_PROCESSING_REQUIRED, so a completed IRP comes
    // back to the caller, who frees it.
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = IRP_MN_SET_POWER;
    next->Parameters.Power.Type = type;
    IoSetCompletionRoutine(
        irp, [](PDEVICE_OBJECT, PIRP, PVOID) { return STATUS_MORE_PROCESSING_REQUIRED; }, nullptr, TRUE, TRUE,
        TRUE);
    IoCallDriver(device, irp);
    return irp;
}

NTSTATUS CompletePower(PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

} // namespace

// Each device holds one power IRP of a kind at a time, and lets the next in exactly once.
TEST_F(IrpStack, PowerIrpsAreStartedNextOnceBeforeTheyLeaveTheDevice) {
    // Starting the next power IRP exactly once before completion is the only order with no
    // finding. A fresh capture in each case keeps the counts apart.
    struct Case {
        const char* what;
        PDRIVER_DISPATCH dispatch;
        size_t findings;
    };
    const Case cases[] = {
        {"start next, then complete",
         [](PDEVICE_OBJECT, PIRP irp) {
             PoStartNextPowerIrp(irp);
             return CompletePower(irp);
         },
         0},
        {"complete without starting the next", [](PDEVICE_OBJECT, PIRP irp) { return CompletePower(irp); },
         1},
        {"start next twice",
         [](PDEVICE_OBJECT, PIRP irp) {
             PoStartNextPowerIrp(irp);
             PoStartNextPowerIrp(irp);
             return CompletePower(irp);
         },
         1},
    };
    for (const Case& c : cases) {
        NtVerifierCapture capture;
        lowerDriver.object.MajorFunction[IRP_MJ_POWER] = c.dispatch;
        IoFreeIrp(SendPower(lower, DevicePowerState));
        EXPECT_EQ(capture.Count(VerifierRule::PowerIrpNotSerialised), c.findings) << c.what;
    }
}

// HoldPending keeps each IRP active. The count stays at 1 through cleanup, so completing the
// refused IRP without starting the next adds no finding.
TEST_F(IrpStack, ASecondPowerIrpOfAKindWaitsForTheFirstToStartTheNext) {
    NtVerifierCapture capture;
    lowerDriver.object.MajorFunction[IRP_MJ_POWER] = HoldPending;
    PIRP system = SendPower(lower, SystemPowerState);
    PIRP device = SendPower(lower, DevicePowerState);
    EXPECT_EQ(capture.Count(VerifierRule::PowerIrpNotSerialised), 0u) << "the kinds are separate";
    PIRP second = SendPower(lower, SystemPowerState);
    EXPECT_EQ(capture.Count(VerifierRule::PowerIrpNotSerialised), 1u);
    for (PIRP irp : {system, device, second}) {
        if (irp != second) // the refused one never became active
            PoStartNextPowerIrp(irp);
        CompletePower(irp);
        IoFreeIrp(irp);
    }
    EXPECT_EQ(capture.Count(VerifierRule::PowerIrpNotSerialised), 1u);
}

namespace {

// Returns STATUS_PENDING without IoMarkIrpPending.
NTSTATUS PendWithoutMarking(PDEVICE_OBJECT, PIRP irp) {
    g_held = irp;
    return STATUS_PENDING;
}

// Completes a buffered control with the status and Information the test sets.
NTSTATUS g_status = STATUS_SUCCESS;
ULONG_PTR g_information = 0;
// With 8 input bytes and 6 output bytes, the buffered system buffer holds 8, so filling all 8
// stays inside it.
NTSTATUS CompleteAsSet(PDEVICE_OBJECT, PIRP irp) {
    RtlFillMemory(irp->AssociatedIrp.SystemBuffer, 8, 'x');
    irp->IoStatus.Status = g_status;
    irp->IoStatus.Information = g_information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return g_status;
}

} // namespace

// A dispatch routine that returns STATUS_PENDING must mark the IRP pending, however late it completes.
TEST_F(IrpStack, PendingReturnedWithoutMarkingIsCaughtWhenTheIrpCompletesLater) {
    // The finding can only come once completion shows the IRP was never marked, so the count stays
    // 0 until the held IRP completes.
    NtVerifierCapture capture;
    lowerDriver.object.MajorFunction[IRP_MJ_DEVICE_CONTROL] = PendWithoutMarking;
    WaitedIrp waited;
    ASSERT_NE(NtAllocateWaitedIrp(&waited, lower, STATUS_NOT_SUPPORTED), nullptr);
    IoGetNextIrpStackLocation(waited.irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    EXPECT_EQ(NtCallWaited(&waited, lower), STATUS_PENDING);
    EXPECT_EQ(capture.Count(VerifierRule::IrpPendingNotMarked), 0u) << "not known yet";
    CompleteAtOnce(lower, g_held);
    EXPECT_EQ(NtWaitWaited(&waited), STATUS_SUCCESS);
    EXPECT_EQ(capture.Count(VerifierRule::IrpPendingNotMarked), 1u);
    NtFreeWaited(&waited);
}

// Information bytes are copied back on success and on the STATUS_BUFFER_OVERFLOW warning, and none
// on an error. An Information of 8 is cut to the 6-byte buffer and counted as a finding. The rest
// of the array stays zero, so find_first_not_of gives the number of bytes copied.
TEST_F(IrpStack, BufferedOutputComesBackOnSuccessAndWarningsAndNeverPastTheBuffer) {
    lowerDriver.object.MajorFunction[IRP_MJ_DEVICE_CONTROL] = CompleteAsSet;
    struct Case {
        NTSTATUS status;
        ULONG_PTR information;
        size_t copied;
        size_t findings;
    };
    for (const Case& c : {Case{STATUS_SUCCESS, 4, 4, 0}, Case{STATUS_BUFFER_OVERFLOW, 6, 6, 0},
                          Case{STATUS_UNSUCCESSFUL, 6, 0, 0}, Case{STATUS_SUCCESS, 8, 6, 1}}) {
        NtVerifierCapture capture;
        g_status = c.status;
        g_information = c.information;
        char output[8] = {};
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK ioStatus{};
        char input[8] = {};
        PIRP irp = IoBuildDeviceIoControlRequest(CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_BUFFERED, 0), lower,
                                                 input, sizeof input, output, 6, FALSE, &done, &ioStatus);
        IoCallDriver(lower, irp);
        EXPECT_EQ(ioStatus.Status, c.status);
        EXPECT_EQ(std::string(output, 8).find_first_not_of('x'), c.copied) << std::hex << c.status;
        EXPECT_EQ(capture.Count(VerifierRule::IrpInformationTooLarge), c.findings) << std::hex << c.status;
    }
}

// Building the IRP at DISPATCH_LEVEL is one finding, but IoCallDriver and the MDL calls there are
// not. At HIGH_LEVEL, IoAllocateMdl and IoCallDriver each add one.
TEST_F(IrpStack, CallsAboveTheirIrqlAreVerifierFindings) {
    lowerDriver.object.MajorFunction[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) {
        g_held = irp;
        IoMarkIrpPending(irp);
        return STATUS_PENDING;
    };
    NtVerifierCapture capture;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    PIRP irp = IoBuildDeviceIoControlRequest(1, lower, nullptr, 0, nullptr, 0, FALSE, &done, &ioStatus);
    EXPECT_EQ(capture.Count(VerifierRule::CallAtWrongIrql), 1u) << "building is for PASSIVE_LEVEL only";
    IoCallDriver(lower, irp);
    char bytes[16];
    IoFreeMdl(IoAllocateMdl(bytes, sizeof bytes, FALSE, FALSE, nullptr));
    EXPECT_EQ(capture.Count(VerifierRule::CallAtWrongIrql), 1u) << "both are fine at DISPATCH_LEVEL";
    PIRP allocated = IoAllocateIrp(lower->StackSize, FALSE);
    IoGetNextIrpStackLocation(allocated)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    IoSetCompletionRoutine(
        allocated, [](PDEVICE_OBJECT, PIRP, PVOID) { return STATUS_MORE_PROCESSING_REQUIRED; }, nullptr, TRUE,
        TRUE, TRUE);
    KIRQL dispatch;
    KeRaiseIrql(HIGH_LEVEL, &dispatch);
    IoFreeMdl(IoAllocateMdl(bytes, sizeof bytes, FALSE, FALSE, nullptr));
    KeLowerIrql(dispatch);
    EXPECT_EQ(capture.Count(VerifierRule::CallAtWrongIrql), 2u) << "IoAllocateMdl above DISPATCH_LEVEL";
    KeRaiseIrql(HIGH_LEVEL, &dispatch);
    // The first IRP is saved before the second call overwrites g_held.
    const PIRP first = g_held;
    IoCallDriver(lower, allocated);
    KeLowerIrql(dispatch);
    KeLowerIrql(old);
    EXPECT_EQ(capture.Count(VerifierRule::CallAtWrongIrql), 3u) << "IoCallDriver above DISPATCH_LEVEL";
    // The built IRP signals done. The allocated IRP is kept by its completion routine and freed
    // here.
    CompleteAtOnce(lower, first);
    CompleteAtOnce(lower, allocated);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    IoFreeIrp(allocated);
}
