// CWDMDeviceObject: a function device in a PnP stack: attachment to the
// lower device, the capabilities, the remove lock, and the PnP state machine.
#include "DrvClass.h"

namespace {

// Serves every IRP this file sends down and waits for. It wakes the waiting thread, and
// STATUS_MORE_PROCESSING_REQUIRED stops completion, so the IRP stays with this driver. The caller
// then reads its status and completes or frees it.
NTSTATUS SignalForwarded(CRequest*, CDeviceObject*, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// These are the majors that come through a file handle. Dispatch admits them only on a started
// device, except close.
bool IsFileMajor(UCHAR major) {
    return major == IRP_MJ_CREATE || major == IRP_MJ_CLOSE || major == IRP_MJ_READ || major == IRP_MJ_WRITE ||
           major == IRP_MJ_DEVICE_CONTROL;
}

} // namespace

CWDMDeviceObject::CWDMDeviceObject() = default;

// Registration fills m_InterfaceName, which DisableInterface and DeleteDevice later test and use.
NTSTATUS CWDMDeviceObject::EnableInterface(const GUID& interfaceClass) {
    NTSTATUS status =
        IoRegisterDeviceInterface(m_pPhysicalDeviceObject, &interfaceClass, nullptr, &m_InterfaceName);
    if (NT_SUCCESS(status))
        status = IoSetDeviceInterfaceState(&m_InterfaceName, TRUE);
    return status;
}

void CWDMDeviceObject::DisableInterface() {
    if (m_InterfaceName.Buffer)
        IoSetDeviceInterfaceState(&m_InterfaceName, FALSE);
}

// The interface is registered before the system device exists. Every later failure disables it,
// takes the device off the driver's list and deletes the system device. This object is left for
// AddDevice to delete. The power state stays D3 until the lower stack is attached and has answered
// the capabilities query.
NTSTATUS CWDMDeviceObject::CreateAtAddDevice(CDriverObject* driver, PDEVICE_OBJECT physicalDeviceObject) {
    m_pWaitWakeIrp = nullptr;
    m_pIdleCounter = nullptr;
    m_DevicePowerState = PowerDeviceD3;
    m_pPhysicalDeviceObject = physicalDeviceObject;
    NTSTATUS status = RegisterDeviceInterface();
    if (!NT_SUCCESS(status))
        return status;
    status = CDeviceObject::CreateAtAddDevice(driver, physicalDeviceObject);
    if (!NT_SUCCESS(status)) {
        DisableInterface(); // a ghost interface would shift every later device index
        return status;
    }
    // The returned device is the previous top of the stack. Forward, PassDown and CopyDown all
    // target it, and null means the attach failed.
    m_pLowerDevice = IoAttachDeviceToDeviceStack(m_pDeviceObject, physicalDeviceObject);
    if (!m_pLowerDevice) {
        status = STATUS_NO_SUCH_DEVICE;
    } else {
        status = QueryCapabilities();
        if (!NT_SUCCESS(status))
            IoDetachDevice(m_pLowerDevice);
    }
    if (!NT_SUCCESS(status)) {
        DisableInterface();
        driver->RemoveFromList(this);
        IoDeleteDevice(m_pDeviceObject);
        m_pDeviceObject = nullptr;
        return status;
    }
    OnCapabilities(&m_Capabilities);
    POWER_STATE d0;
    d0.DeviceState = PowerDeviceD0;
    SetDevicePowerState(PowerDeviceD0);
    PoSetPowerState(m_pDeviceObject, DevicePowerState, d0);
    m_pDeviceObject->Flags |= g_DriverConfig.DeviceFlags | DO_POWER_PAGABLE;
    // Requests reach the new device only after DO_DEVICE_INITIALIZING is cleared. That happens
    // after its flags and D0 power state are set.
    m_pDeviceObject->Flags &= ~DO_DEVICE_INITIALIZING;
    if (WantsIdleDetection())
        m_pIdleCounter = PoRegisterDeviceForIdleDetection(physicalDeviceObject, 30, 60, PowerDeviceD3);
    SetPnpState(PNP_ADDED);
    return STATUS_SUCCESS;
}

NTSTATUS CWDMDeviceObject::QueryCapabilities() {
    // The PnP rules call for Size, Version and the all-ones Address and UINumber before
    // IRP_MN_QUERY_CAPABILITIES. A driver that originates a PnP IRP must also preset
    // STATUS_NOT_SUPPORTED. The IRP is new and sized to the lower stack. Waiting for it requires
    // PASSIVE_LEVEL.
    RtlZeroMemory(&m_Capabilities, sizeof m_Capabilities);
    m_Capabilities.Size = sizeof(DEVICE_CAPABILITIES);
    m_Capabilities.Version = 1;
    m_Capabilities.Address = m_Capabilities.UINumber = 0xFFFFFFFF;
    CRequest* request = CRequest::CreateWithNewIrp(this, m_pLowerDevice->StackSize);
    if (!request)
        return STATUS_INSUFFICIENT_RESOURCES;
    PIRP irp = request->Irp();
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
    next->Parameters.DeviceCapabilities.Capabilities = &m_Capabilities;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    NTSTATUS status = request->SetCompletion(SignalForwarded, &done);
    if (NT_SUCCESS(status)) {
        if (IoCallDriver(m_pLowerDevice, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = irp->IoStatus.Status;
    }
    delete request; // the IRP is ours: freed, not completed
    return status;
}

// This release matches the HoldRemoveLock taken in Dispatch, once for each request that held it.
void CWDMDeviceObject::OnRequestReleased(CRequest*) {
    m_RemoveLock.Release();
}

// Other phases, power and system control go straight to Route. Any other major that is neither a
// file major nor PnP is refused with STATUS_DELETE_PENDING once the device is gone; cleanup is one
// such major. File majors and PnP must take the remove lock, and a failure completes the request
// with the lock's status.
NTSTATUS CWDMDeviceObject::Dispatch(ULONG phase, CRequest* request) {
    if (phase != PHASE_DISPATCH)
        return Route(phase, request);
    UCHAR major = request->Stack()->MajorFunction;
    if (major == IRP_MJ_POWER || major == IRP_MJ_SYSTEM_CONTROL)
        return Route(phase, request);
    if (!IsFileMajor(major) && major != IRP_MJ_PNP) {
        if (PnpState() == PNP_NOT_PRESENT)
            return request->CompleteRequest(STATUS_DELETE_PENDING);
        return Route(phase, request);
    }
    NTSTATUS status = m_RemoveLock.Acquire();
    if (!NT_SUCCESS(status))
        return request->CompleteRequest(status);
    // The request holds the lock until it is released: a pended read keeps the device alive.
    request->HoldRemoveLock();
    if (IsFileMajor(major)) {
        // Example: a read in PNP_STOP_PENDING completes with STATUS_DEVICE_NOT_READY. A close
        // always passes, so handles can still be closed on a device that is not started.
        if (PnpState() != PNP_STARTED && major != IRP_MJ_CLOSE)
            return request->CompleteRequest(STATUS_DEVICE_NOT_READY);
        return Route(phase, request);
    }
    UCHAR minor = request->Stack()->MinorFunction;
    // The removal request gives back its own hold before OnPnp. TearDownForRemoval waits for every
    // holder, and this hold would keep that wait from ending.
    if (minor == IRP_MN_REMOVE_DEVICE) {
        m_bRemoving = true;
        request->ReleaseRemoveLock();
    }
    status = OnPnp(phase, request);
    // Set by OnPnp once the removal has gone down. The device then detaches and deletes itself,
    // and only the saved status is used afterwards.
    if (m_bDeleteAfterRequest) {
        DrvTrace("PreFinalDeleteDevice()");
        IoDetachDevice(m_pLowerDevice);
        DrvTrace("DeleteDevice(this)");
        DeleteDevice();
    }
    return status;
}

// The IRP is not completed here; the caller must still complete it. If the lower driver pends,
// this waits, so it needs PASSIVE_LEVEL.
NTSTATUS CWDMDeviceObject::Forward(CRequest* request) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(request->Irp());
    NTSTATUS status = request->SetCompletion(SignalForwarded, &done);
    if (!NT_SUCCESS(status))
        return status;
    if (IoCallDriver(m_pLowerDevice, request->Irp()) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return request->Irp()->IoStatus.Status;
}

// What becomes of a PnP request. Each minor function only decides it; OnPnp
// then sends the request on or completes it in one place.
enum PNP_DISPOSITION : ULONG {
    PNP_COMPLETE,  // completed here with Status and Information
    PNP_PASS_DOWN, // the lower drivers answer it
    PNP_LAST_DOWN, // the removal: copied down, then this device goes
};

struct PNP_OUTCOME {
    NTSTATUS Status;
    ULONG_PTR Information;
    PNP_DISPOSITION Disposition;
    ULONG StateOnSuccess; // the PnP state the request leads to when Status is a success
};

// The lower drivers start first, and only then does this device start. The state check catches a
// removal that arrived while the start was down the stack.
NTSTATUS CWDMDeviceObject::StartAfterLowerDrivers(CRequest* request) {
    NTSTATUS status = Forward(request);
    if (!NT_SUCCESS(status))
        return status;
    // A removal that overtook the start leaves nothing to start.
    const ULONG state = PnpState();
    if (state == PNP_NOT_PRESENT || state == PNP_SURPRISE_REMOVED)
        return STATUS_UNSUCCESSFUL;
    return OnStartDevice();
}

// Stops everything the device runs and withdraws its interface, before the
// lower drivers hear of the removal. The IRP's status says the removal is
// agreed to; it goes down unchanged.
void CWDMDeviceObject::TearDownForRemoval(CRequest* request, bool surprise) {
    // Wait-wake and the queues are stopped first. OnRemove runs only after the remove lock has
    // drained, so no admitted request is still running.
    CancelWaitWake();
    FlushQueues();
    if (surprise) {
        OnSurpriseRemoval();
    } else {
        m_RemoveLock.Wait(); // every admitted request has left
        OnRemove();
    }
    DisableInterface();
    request->Irp()->IoStatus.Status = STATUS_SUCCESS;
}

PNP_OUTCOME CWDMDeviceObject::DecidePnp(CRequest* request) {
    // StateOnSuccess starts as the current state, so a minor that does not set it leaves the state
    // unchanged.
    PNP_OUTCOME outcome{STATUS_SUCCESS, 0, PNP_COMPLETE, PnpState()};
    switch (request->Stack()->MinorFunction) {
    case IRP_MN_START_DEVICE:
        outcome.Status = StartAfterLowerDrivers(request);
        outcome.StateOnSuccess = PNP_STARTED;
        break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
        // When OnQueryRemove refuses, the request completes with STATUS_DEVICE_BUSY without
        // reaching the lower drivers, and the state stays as it was.
        outcome.Status = OnQueryRemove() ? Forward(request) : STATUS_DEVICE_BUSY;
        outcome.StateOnSuccess = PNP_REMOVE_PENDING;
        break;
    case IRP_MN_REMOVE_DEVICE:
        TearDownForRemoval(request, false);
        outcome.Disposition = PNP_LAST_DOWN;
        break;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        OnCancelRemove();
        outcome.Status = Forward(request);
        outcome.StateOnSuccess = PNP_STARTED;
        break;
    case IRP_MN_STOP_DEVICE:
        OnStop();
        FlushQueues();
        outcome.Status = Forward(request);
        outcome.StateOnSuccess = PNP_ADDED;
        break;
    case IRP_MN_QUERY_STOP_DEVICE:
        outcome.Status = OnQueryStop() ? Forward(request) : STATUS_DEVICE_BUSY;
        outcome.StateOnSuccess = PNP_STOP_PENDING;
        break;
    case IRP_MN_CANCEL_STOP_DEVICE:
        OnCancelStop();
        outcome.Status = Forward(request);
        outcome.StateOnSuccess = PNP_STARTED;
        break;
    case IRP_MN_QUERY_CAPABILITIES:
        if (!WantsSurpriseRemovalOK()) {
            outcome.Disposition = PNP_PASS_DOWN;
            break;
        }
        // SurpriseRemovalOK is set only after the lower drivers have filled the structure, since
        // they write it on the way. Information is copied because the request is completed here.
        outcome.Status = Forward(request);
        if (NT_SUCCESS(outcome.Status))
            request->Stack()->Parameters.DeviceCapabilities.Capabilities->SurpriseRemovalOK = TRUE;
        outcome.Information = request->Irp()->IoStatus.Information;
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        TearDownForRemoval(request, true);
        outcome.Disposition = PNP_PASS_DOWN;
        outcome.StateOnSuccess = PNP_SURPRISE_REMOVED;
        break;
    default:
        outcome.Disposition = PNP_PASS_DOWN;
        break;
    }
    return outcome;
}

// Once the device is PNP_NOT_PRESENT, every PnP IRP is completed with STATUS_DELETE_PENDING. A
// failed status keeps the old state. Example: a start whose lower drivers fail leaves PNP_ADDED,
// and the request completes with that failure.
NTSTATUS CWDMDeviceObject::OnPnp(ULONG, CRequest* request) {
    DrvTrace("CWDMDeviceObject::PnPHandler %I", request->Irp());
    PNP_OUTCOME outcome = PnpState() == PNP_NOT_PRESENT
                              ? PNP_OUTCOME{STATUS_DELETE_PENDING, 0, PNP_COMPLETE, PNP_NOT_PRESENT}
                              : DecidePnp(request);
    // Before the request leaves: whoever it reaches next sees the new state.
    if (NT_SUCCESS(outcome.Status))
        SetPnpState(outcome.StateOnSuccess);
    NTSTATUS status;
    switch (outcome.Disposition) {
    case PNP_PASS_DOWN:
        status = request->PassDown(m_pLowerDevice);
        break;
    // The removal is copied down rather than skipped. The flag and PNP_NOT_PRESENT then tell
    // Dispatch to delete the device after this returns.
    case PNP_LAST_DOWN:
        status = request->CopyDown(m_pLowerDevice);
        m_bDeleteAfterRequest = true;
        SetPnpState(PNP_NOT_PRESENT);
        break;
    default:
        status = request->CompleteRequest(outcome.Status, outcome.Information);
        break;
    }
    return status;
}

NTSTATUS CWDMDeviceObject::OnSystemControl(ULONG, CRequest* request) {
    DrvTrace("CWDMDeviceObject::SystemControlHandler %I", request->Irp());
    // System control IRPs go down unchanged until the device is gone.
    if (PnpState() == PNP_NOT_PRESENT)
        return request->CompleteRequest(STATUS_DELETE_PENDING);
    return request->PassDown(m_pLowerDevice);
}
