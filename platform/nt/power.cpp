// The power manager's calls: power IRPs requested for a device stack, and
// the recorded power state of each device object.
#include "device_object_extension.h"
#include "irp_tracking.h"
#include "nt_status.h"

#include <new>

namespace {

// Allocated once per PoRequestPowerIrp call and deleted by PowerRequestReachedTop. Holds the
// physical device that the callback receives and the referenced top device that must be released.
struct PowerRequest {
    PDEVICE_OBJECT physicalDevice;
    PDEVICE_OBJECT target; // referenced top of the stack
    UCHAR minorFunction;
    POWER_STATE state;
    PREQUEST_POWER_COMPLETE completion;
    PVOID context;
};

// The callback reads the IRP's IoStatus, so it runs before the IRP is freed. The reference taken
// in PoRequestPowerIrp is dropped afterwards.
void PowerRequestReachedTop(PIRP irp, PVOID context) {
    auto* request = static_cast<PowerRequest*>(context);
    if (request->completion)
        request->completion(request->physicalDevice, request->minorFunction, request->state, request->context,
                            &irp->IoStatus);
    NtDereferenceDeviceObject(request->target);
    delete request;
    NtFreeTrackedIrp(irp);
}

// Any other minor is rejected with STATUS_INVALID_PARAMETER_2 before anything is referenced or
// allocated.
bool IsRequestableMinor(UCHAR minorFunction) {
    return minorFunction == IRP_MN_SET_POWER || minorFunction == IRP_MN_QUERY_POWER ||
           minorFunction == IRP_MN_WAIT_WAKE;
}

} // namespace

NTSTATUS PoCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp) {
    return IoCallDriver(deviceObject, irp);
}

NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                           PREQUEST_POWER_COMPLETE completionFunction, PVOID context, IRP** irpOut) {
    if (!IsRequestableMinor(minorFunction))
        return STATUS_INVALID_PARAMETER_2;
    PDEVICE_OBJECT target = IoGetAttachedDeviceReference(deviceObject);
    auto* request = new (std::nothrow)
        PowerRequest{deviceObject, target, minorFunction, powerState, completionFunction, context};
    // Sized to the top device's StackSize so that every driver below it has a stack location.
    PIRP irp =
        request ? NtAllocateTrackedIrp(target->StackSize, IrpOrigin::Kernel, PowerRequestReachedTop, request)
                : nullptr;
    if (!irp) {
        delete request;
        NtDereferenceDeviceObject(target);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // If no driver sets a status, the IRP completes with STATUS_NOT_SUPPORTED.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = minorFunction;
    // WAIT_WAKE carries a system state in its own parameter block. SET and QUERY are always typed
    // as device power requests.
    if (minorFunction == IRP_MN_WAIT_WAKE) {
        next->Parameters.WaitWake.PowerState = powerState.SystemState;
    } else {
        next->Parameters.Power.Type = DevicePowerState;
        next->Parameters.Power.State = powerState;
    }
    // Stored before dispatch because the IRP may complete and be freed during PoCallDriver.
    if (irpOut)
        *irpOut = irp;
    // The dispatch status is discarded. The caller always sees STATUS_PENDING and learns the
    // result only through the callback.
    PoCallDriver(target, irp);
    return STATUS_PENDING;
}

// Only device states are recorded. For a system type nothing changes, and the zero-initialised
// previous value is returned.
POWER_STATE PoSetPowerState(DEVICE_OBJECT* deviceObject, POWER_STATE_TYPE type, POWER_STATE state) {
    POWER_STATE previous{};
    if (type == DevicePowerState) {
        previous.DeviceState = deviceObject->DeviceObjectExtension->PowerState;
        deviceObject->DeviceObjectExtension->PowerState = state.DeviceState;
    }
    return previous;
}

// The idle times and state are ignored. The pointer refers to the counter inside the device's
// extension.
PULONG PoRegisterDeviceForIdleDetection(DEVICE_OBJECT* deviceObject, ULONG, ULONG, DEVICE_POWER_STATE) {
    return &deviceObject->DeviceObjectExtension->IdleCounter;
}

DEVICE_POWER_STATE NtRecordedDevicePowerState(DEVICE_OBJECT* deviceObject) {
    return deviceObject->DeviceObjectExtension->PowerState;
}
