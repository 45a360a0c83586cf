// Power handling of CWDMDeviceObject, driven by the device capabilities.
//
// Nothing here waits: a system power IRP that needs a device power IRP is
// chained to it through completion callbacks (which may run at
// DISPATCH_LEVEL), and every power IRP is completed exactly once.
#include "DrvClass.h"

namespace {

constexpr const char* kSystemStateNames[] = {
    "PowerSystemUnspecified", "PowerSystemWorking",   "PowerSystemSleeping1", "PowerSystemSleeping2",
    "PowerSystemSleeping3",   "PowerSystemHibernate", "PowerSystemShutdown",  "PowerSystemMaximum",
};
constexpr const char* kDeviceStateNames[] = {
    "PowerDeviceUnspecified", "PowerDeviceD0", "PowerDeviceD1",
    "PowerDeviceD2",          "PowerDeviceD3", "PowerDeviceMaximum",
};

// A system IRP waiting for the device IRP it asked for.
struct SYSTEM_POWER_CHAIN : CDrvObject {
    CRequest* pSystemRequest;
    CWDMDeviceObject* pDevice;
    bool bPowerDown; // the device IRP goes first, the system IRP is passed down after it
};

void DeviceIrpDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, IO_STATUS_BLOCK* ioStatus) {
    auto* chain = static_cast<SYSTEM_POWER_CHAIN*>(context);
    CRequest* system = chain->pSystemRequest;
    CWDMDeviceObject* device = chain->pDevice;
    bool powerDown = chain->bPowerDown;
    delete chain;
    if (powerDown && NT_SUCCESS(ioStatus->Status)) {
        system->PowerPassDown(device->m_pLowerDevice); // starts the next power IRP itself
        return;
    }
    PoStartNextPowerIrp(system->Irp());
    // Power-up: the system IRP came back up already; its status stands unless the device IRP failed.
    NTSTATUS status = powerDown ? ioStatus->Status : system->Irp()->IoStatus.Status;
    if (!powerDown && !NT_SUCCESS(ioStatus->Status))
        status = ioStatus->Status;
    system->CompleteRequest(status, 0);
}

NTSTATUS RequestDeviceIrp(CWDMDeviceObject* device, CRequest* system, DEVICE_POWER_STATE state,
                          bool powerDown) {
    auto* chain = DRV_NEW SYSTEM_POWER_CHAIN;
    if (!chain)
        return STATUS_INSUFFICIENT_RESOURCES;
    chain->pSystemRequest = system;
    chain->pDevice = device;
    chain->bPowerDown = powerDown;
    POWER_STATE powerState;
    powerState.DeviceState = state;
    NTSTATUS status = PoRequestPowerIrp(device->m_pPhysicalDeviceObject, IRP_MN_SET_POWER, powerState,
                                        DeviceIrpDone, chain, nullptr);
    if (status != STATUS_PENDING) {
        delete chain;
        return status;
    }
    return STATUS_PENDING;
}

// The system IRP of a power-up came back from the lower drivers: ask for the device IRP.
NTSTATUS SystemPowerUpDone(CRequest* request, CDeviceObject* device, PVOID) {
    auto* wdm = static_cast<CWDMDeviceObject*>(device);
    PIRP irp = request->Irp();
    if (!NT_SUCCESS(irp->IoStatus.Status)) {
        PoStartNextPowerIrp(irp);
        request->ReleaseAndDelete();
        return STATUS_CONTINUE_COMPLETION;
    }
    SYSTEM_POWER_STATE systemState = request->Stack()->Parameters.Power.State.SystemState;
    NTSTATUS status = RequestDeviceIrp(wdm, request, wdm->DeviceStateFor(systemState), false);
    if (status == STATUS_PENDING)
        return STATUS_MORE_PROCESSING_REQUIRED; // DeviceIrpDone completes it again
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = status;
    request->ReleaseAndDelete();
    return STATUS_CONTINUE_COMPLETION;
}

// A device power-up came back from the lower drivers: record the new state.
NTSTATUS DevicePowerUpDone(CRequest* request, CDeviceObject* device, PVOID) {
    auto* wdm = static_cast<CWDMDeviceObject*>(device);
    PIRP irp = request->Irp();
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        POWER_STATE state = request->Stack()->Parameters.Power.State;
        wdm->SetDevicePowerState(state.DeviceState);
        PoSetPowerState(wdm->m_pDeviceObject, DevicePowerState, state);
        wdm->OnSetPower(DevicePowerState, state);
    }
    PoStartNextPowerIrp(irp);
    request->ReleaseAndDelete(); // completion goes on: completing it here would complete it twice
    return STATUS_CONTINUE_COMPLETION;
}

} // namespace

const char* DrvSystemPowerName(SYSTEM_POWER_STATE state) {
    return state >= 0 && state <= PowerSystemMaximum ? kSystemStateNames[state] : "?";
}

const char* DrvDevicePowerName(DEVICE_POWER_STATE state) {
    return state >= 0 && state <= PowerDeviceMaximum ? kDeviceStateNames[state] : "?";
}

void CWDMDeviceObject::SetDevicePowerState(DEVICE_POWER_STATE state) {
    m_DevicePowerState = state;
}

// The nearest system state at or above state (more powered) that names a device state.
DEVICE_POWER_STATE CWDMDeviceObject::DeviceStateFor(SYSTEM_POWER_STATE state) const {
    for (int s = state; s > PowerSystemUnspecified; --s)
        if (s < PowerSystemMaximum && m_Capabilities.DeviceState[s] != PowerDeviceUnspecified)
            return m_Capabilities.DeviceState[s];
    return PowerDeviceUnspecified;
}

NTSTATUS CWDMDeviceObject::OnPower(ULONG, CRequest* request) {
    DrvTrace("CWDMDeviceObject::PowerHandler %I", request->Irp());
    if (PnpState() == PNP_NOT_PRESENT) {
        PoStartNextPowerIrp(request->Irp());
        return request->CompleteRequest(STATUS_DELETE_PENDING);
    }
    PIO_STACK_LOCATION stack = request->Stack();
    if (stack->MinorFunction != IRP_MN_SET_POWER && stack->MinorFunction != IRP_MN_QUERY_POWER)
        return request->PowerPassDown(m_pLowerDevice);
    switch (stack->Parameters.Power.Type) {
    case DevicePowerState:
        return HandleDevicePower(request);
    case SystemPowerState:
        return HandleSystemPower(request);
    default:
        DrvTrace("Power: Unrecognized power type : %d.\n", static_cast<int>(stack->Parameters.Power.Type));
        return request->PowerPassDown(m_pLowerDevice);
    }
}

NTSTATUS CWDMDeviceObject::HandleDevicePower(CRequest* request) {
    PIO_STACK_LOCATION stack = request->Stack();
    POWER_STATE state = stack->Parameters.Power.State;
    bool query = stack->MinorFunction == IRP_MN_QUERY_POWER;
    if (query) {
        // A query records nothing: the device stays in the state it is in.
        if (!OnQueryPower(DevicePowerState, state)) {
            PoStartNextPowerIrp(request->Irp());
            return request->CompleteRequest(STATUS_NOT_SUPPORTED);
        }
        return request->PowerPassDown(m_pLowerDevice);
    }
    DEVICE_POWER_STATE wanted = state.DeviceState;
    if (wanted < m_DevicePowerState) {
        DrvTrace("Increase Device PowerState (%s).\n", DrvDevicePowerName(wanted));
        return request->PoCallDriver(m_pLowerDevice, DevicePowerUpDone, nullptr);
    }
    if (wanted > m_DevicePowerState) {
        DrvTrace("Decrease Device PowerState (%s).\n", DrvDevicePowerName(wanted));
        SetDevicePowerState(wanted);
        PoSetPowerState(m_pDeviceObject, DevicePowerState, state);
        OnSetPower(DevicePowerState, state);
    }
    return request->PowerPassDown(m_pLowerDevice);
}

NTSTATUS CWDMDeviceObject::HandleSystemPower(CRequest* request) {
    PIO_STACK_LOCATION stack = request->Stack();
    SYSTEM_POWER_STATE systemState = stack->Parameters.Power.State.SystemState;
    if (stack->MinorFunction == IRP_MN_QUERY_POWER) {
        // Asked, not told: no device IRP, nothing recorded.
        if (!OnQueryPower(SystemPowerState, stack->Parameters.Power.State)) {
            PoStartNextPowerIrp(request->Irp());
            return request->CompleteRequest(STATUS_NOT_SUPPORTED);
        }
        return request->PowerPassDown(m_pLowerDevice);
    }
    if (systemState == PowerSystemWorking)
        CancelWaitWake();
    else if (WantsWaitWake())
        RequestWaitWake();
    DEVICE_POWER_STATE deviceState = DeviceStateFor(systemState);
    if (deviceState == PowerDeviceUnspecified) {
        DrvTrace("Device power state is not defined.\n");
        PoStartNextPowerIrp(request->Irp());
        return request->CompleteRequest(STATUS_INVALID_PARAMETER);
    }
    if (deviceState < m_DevicePowerState) {
        DrvTrace("Increase PowerState : Sys(%s) / Dev(%s).\n", DrvSystemPowerName(systemState),
                 DrvDevicePowerName(deviceState));
        IoMarkIrpPending(request->Irp());
        request->PoCallDriver(m_pLowerDevice, SystemPowerUpDone, nullptr);
        return STATUS_PENDING;
    }
    if (deviceState > m_DevicePowerState) {
        DrvTrace("Decrease PowerState : Sys(%s) / Dev(%s).\n", DrvSystemPowerName(systemState),
                 DrvDevicePowerName(deviceState));
        IoMarkIrpPending(request->Irp());
        NTSTATUS status = RequestDeviceIrp(this, request, deviceState, true);
        if (status != STATUS_PENDING) {
            PoStartNextPowerIrp(request->Irp());
            request->CompleteRequest(status);
        }
        return STATUS_PENDING;
    }
    return request->PowerPassDown(m_pLowerDevice);
}

namespace {

void WaitWakeDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, IO_STATUS_BLOCK* ioStatus) {
    auto* device = static_cast<CWDMDeviceObject*>(context);
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&device->m_pWaitWakeIrp), nullptr);
    if (ioStatus->Status == STATUS_CANCELLED) {
        DrvTrace("IRP_MN_WAIT_WAKE is cancelled.\n");
        return;
    }
    if (NT_SUCCESS(ioStatus->Status)) {
        device->SetDevicePowerState(device->DeviceStateFor(device->m_Capabilities.SystemWake));
        device->OnWake();
    }
}

} // namespace

void CWDMDeviceObject::RequestWaitWake() {
    if (m_pWaitWakeIrp) {
        DrvTrace("IRP_MN_WAIT_WAKE is already active!!\n");
        return;
    }
    POWER_STATE state;
    state.SystemState = m_Capabilities.SystemWake;
    // The IRP is remembered until WaitWakeDone forgets it (the kernel fills it in before sending).
    if (PoRequestPowerIrp(m_pPhysicalDeviceObject, IRP_MN_WAIT_WAKE, state, WaitWakeDone, this,
                          &m_pWaitWakeIrp) != STATUS_PENDING)
        DrvTrace("Failed!! IRP_MN_WAIT_WAKE was not set.\n");
}

void CWDMDeviceObject::CancelWaitWake() {
    PIRP irp = static_cast<PIRP>(
        InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_pWaitWakeIrp), nullptr));
    if (irp)
        IoCancelIrp(irp);
}
