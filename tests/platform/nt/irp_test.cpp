// IRPs through a two-device stack built by hand: completion order, pending
// propagation, cancellation, start-I/O packets and the verifier's IRP rules.
#include "nt_kernel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A driver whose dispatch routines the test sets per case.
struct TestDriver {
    DRIVER_OBJECT object{};
    DRIVER_EXTENSION extension{};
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

std::vector<int> g_order;
PIRP g_held = nullptr;

NTSTATUS CompleteAtOnce(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 7;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS HoldPending(PDEVICE_OBJECT, PIRP irp) {
    IoMarkIrpPending(irp);
    g_held = irp;
    return STATUS_PENDING;
}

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

TEST_F(IrpStack, AttachingGrowsTheStackSize) {
    EXPECT_EQ(upper->StackSize, 2);
    EXPECT_EQ(IoGetAttachedDevice(lower), upper);
}

TEST_F(IrpStack, CompletionRunsTheUpperRoutineAndReachesTheSender) {
    lowerDriver.object.MajorFunction[IRP_MJ_DEVICE_CONTROL] = CompleteAtOnce;
    ULONG_PTR information = 0;
    EXPECT_EQ(SendControl(&information), STATUS_SUCCESS);
    EXPECT_EQ(information, 7u);
    EXPECT_EQ(g_order, std::vector<int>{1});
    EXPECT_EQ(NtIrpsOutstanding(), 0u);
}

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
