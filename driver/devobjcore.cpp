// CDeviceObject: creation and deletion of the system device object, the IRP
// entry, and the second routing stage: by major function to a virtual
// handler, and to the device's dispatch table when that answers
// STATUS_NOT_IMPLEMENTED.
#include "DrvClass.h"

CDeviceObject::CDeviceObject() = default;

// Destruction frees the default queue and then every queue on the list. Each pass deletes the
// head's value before removing its node, so the next pass sees a new head.
CDeviceObject::~CDeviceObject() {
    delete m_pDefaultQueue;
    while (m_Queues.Head()) {
        delete m_Queues.Head()->value;
        m_Queues.Remove(m_Queues.Head());
    }
    if (m_InterfaceName.Buffer)
        RtlFreeUnicodeString(&m_InterfaceName);
}

// Builds the default queue first, then the system device. The device extension is sized to hold
// exactly one CDeviceObject pointer, and this object is stored there. Only a device whose
// OnAfterCreate succeeds joins the driver's list. On any failure the caller still owns this object
// and may delete it.
NTSTATUS CDeviceObject::CreateAtAddDevice(CDriverObject* driver, PDEVICE_OBJECT physicalDeviceObject) {
    m_pDriver = driver;
    m_pPhysicalDeviceObject = physicalDeviceObject;
    m_pDefaultQueue = DRV_NEW CDeviceQueue(this);
    // The system device does not exist yet, so a missing queue needs no undoing here.
    if (!m_pDefaultQueue)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status =
        IoCreateDevice(driver->m_pDriverObject, sizeof(CDeviceObject*), nullptr, g_DriverConfig.DeviceType,
                       g_DriverConfig.Characteristics, g_DriverConfig.Exclusive, &m_pDeviceObject);
    if (!NT_SUCCESS(status))
        return status;
    *static_cast<CDeviceObject**>(m_pDeviceObject->DeviceExtension) = this;
    status = OnAfterCreate();
    // The system device is deleted and m_pDeviceObject is cleared, so this object no longer refers
    // to a deleted device when the caller deletes it.
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(m_pDeviceObject);
        m_pDeviceObject = nullptr;
        return status;
    }
    driver->AddToList(this);
    return STATUS_SUCCESS;
}

// The device is unlinked from the driver's list first, and CDriverObject::Unload relies on this to
// move past it. The system device pointer is copied to a local before `delete this`, because no
// member may be read after that line. IoDeleteDevice runs last. Callers must not touch the object
// once this returns.
void CDeviceObject::DeleteDevice() {
    DrvTrace("Enter CDeviceObject::DeleteDevice()");
    if (m_pDriver)
        m_pDriver->RemoveFromList(this);
    DrvTrace("pDevice->OnDeleteDevice()");
    OnDeleteDevice();
    if (m_InterfaceName.Buffer)
        IoSetDeviceInterfaceState(&m_InterfaceName, FALSE);
    PDEVICE_OBJECT device = m_pDeviceObject;
    DrvTrace("before IoDeleteDevice()");
    DrvTrace("delete this");
    delete this;
    if (device)
        IoDeleteDevice(device);
    DrvTrace("after IoDeleteDevice()");
}

// Every IRP is wrapped in a CRequest and routed at PHASE_DISPATCH. If the wrapper cannot be
// allocated, the IRP is completed here with STATUS_UNSUCCESSFUL. If nothing claims the request,
// Dispatch answers STATUS_NOT_IMPLEMENTED, and the request is then completed with
// STATUS_UNSUCCESSFUL so the IRP never stays pending.
NTSTATUS CDeviceObject::IrpEntry(PIRP irp) {
    CRequest* request = DRV_NEW CRequest(this, irp);
    if (!request) {
        DrvTrace("IRP Cannot be executed because of a creation error of CRequest object");
        // The power manager holds the next power IRP until this one lets it in.
        if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_POWER)
            PoStartNextPowerIrp(irp);
        irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = Dispatch(PHASE_DISPATCH, request);
    if (status == STATUS_NOT_IMPLEMENTED) {
        DrvTrace("No process ways. %I\n", irp);
        return request->CompleteRequest(STATUS_UNSUCCESSFUL);
    }
    return status;
}

// The base Dispatch only routes. CWDMDeviceObject overrides it to check its remove lock and PnP
// state before calling Route.
NTSTATUS CDeviceObject::Dispatch(ULONG phase, CRequest* request) {
    return Route(phase, request);
}

namespace {

// Read and write: a zero length completes at once, a missing buffer is refused.
NTSTATUS RouteTransfer(CDeviceObject* self, ULONG phase, CRequest* request, bool isRead) {
    PIRP irp = request->Irp();
    // The length is read through Parameters.Read for writes as well, since the read and write
    // parameter layouts match.
    ULONG length = request->Stack()->Parameters.Read.Length;
    if (length == 0)
        return request->CompleteRequest(STATUS_SUCCESS, 0);
    // The buffer follows the device object's flags: buffered I/O takes SystemBuffer, direct I/O
    // the MDL, and anything else the raw user address. Buffered wins if both flags are set.
    // Example: a 512-byte read on a DO_DIRECT_IO device with a null MdlAddress completes with
    // STATUS_INVALID_PARAMETER, and no handler sees it.
    ULONG flags = self->m_pDeviceObject->Flags;
    if (flags & DO_BUFFERED_IO) {
        if (!irp->AssociatedIrp.SystemBuffer)
            return request->CompleteRequest(STATUS_INVALID_PARAMETER);
        return isRead ? self->OnReadBuffered(phase, request, irp->AssociatedIrp.SystemBuffer, length)
                      : self->OnWriteBuffered(phase, request, irp->AssociatedIrp.SystemBuffer, length);
    }
    if (flags & DO_DIRECT_IO) {
        if (!irp->MdlAddress)
            return request->CompleteRequest(STATUS_INVALID_PARAMETER);
        return isRead ? self->OnReadDirect(phase, request, irp->MdlAddress, length)
                      : self->OnWriteDirect(phase, request, irp->MdlAddress, length);
    }
    if (!irp->UserBuffer)
        return request->CompleteRequest(STATUS_INVALID_PARAMETER);
    return isRead ? self->OnReadNeither(phase, request, irp->UserBuffer, length)
                  : self->OnWriteNeither(phase, request, irp->UserBuffer, length);
}

NTSTATUS RouteDeviceControl(CDeviceObject* self, ULONG phase, CRequest* request) {
    PIRP irp = request->Irp();
    auto& params = request->Stack()->Parameters.DeviceIoControl;
    // The transfer method is the low two bits of the control code. IN_DIRECT and OUT_DIRECT share
    // one handler, which gets the system buffer as input and the MDL as output. METHOD_NEITHER
    // passes the caller's raw addresses. Unlike read and write, no buffer or length is checked
    // here.
    switch (METHOD_FROM_CTL_CODE(params.IoControlCode)) {
    case METHOD_BUFFERED:
        return self->OnDeviceControlBuffered(phase, request, irp->AssociatedIrp.SystemBuffer,
                                             params.InputBufferLength, params.OutputBufferLength);
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        return self->OnDeviceControlDirect(phase, request, irp->AssociatedIrp.SystemBuffer,
                                           params.InputBufferLength, irp->MdlAddress,
                                           params.OutputBufferLength);
    default:
        return self->OnDeviceControlNeither(phase, request, params.Type3InputBuffer, params.InputBufferLength,
                                            irp->UserBuffer, params.OutputBufferLength);
    }
}

} // namespace

// Each major goes to a virtual handler. The defaults return STATUS_NOT_IMPLEMENTED, which sends
// the request on to the dispatch table.
NTSTATUS CDeviceObject::Route(ULONG phase, CRequest* request) {
    PIO_STACK_LOCATION stack = request->Stack();
    NTSTATUS status;
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
        DrvTrace("Create File [%T]", stack->FileObject);
        status = OnCreate(phase, request, stack->FileObject);
        break;
    case IRP_MJ_CLOSE:
        DrvTrace("Close File [%T]", stack->FileObject);
        status = OnClose(phase, request, stack->FileObject);
        break;
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
        // Read and write return directly and never reach the dispatch table. A
        // STATUS_NOT_IMPLEMENTED from their handlers goes back to the caller unchanged.
        return RouteTransfer(this, phase, request, stack->MajorFunction == IRP_MJ_READ);
    case IRP_MJ_DEVICE_CONTROL:
        status = RouteDeviceControl(this, phase, request);
        break;
    case IRP_MJ_CLEANUP:
        status = OnCleanup(phase, request);
        // A cleanup with no handler of its own is completed with whatever FlushQueues returns, and
        // skips the dispatch table.
        if (status == STATUS_NOT_IMPLEMENTED)
            return request->CompleteRequest(FlushQueues());
        break;
    case IRP_MJ_POWER:
        status = OnPower(phase, request);
        break;
    case IRP_MJ_SYSTEM_CONTROL:
        status = OnSystemControl(phase, request);
        break;
    case IRP_MJ_PNP:
        status = OnPnp(phase, request);
        break;
    default:
        status = STATUS_NOT_IMPLEMENTED;
        break;
    }
    if (status == STATUS_NOT_IMPLEMENTED)
        status = SearchDispatchTable(phase, request);
    return status;
}

// Scans the table until DISPATCH_END, or not at all when the table is null, and takes the first
// entry whose major matches. For device control and internal device control, Code is compared with
// the control code; for power and PnP, with the minor function; for every other major, Code is
// ignored. DISPATCH_ANY_CODE matches every code. Example: a PnP IRP with minor IRP_MN_START_DEVICE
// matches an entry whose Code is DISPATCH_ANY_CODE or that same minor.
NTSTATUS CDeviceObject::SearchDispatchTable(ULONG phase, CRequest* request) {
    PIO_STACK_LOCATION stack = request->Stack();
    ULONG major = stack->MajorFunction;
    bool byCode = major == IRP_MJ_DEVICE_CONTROL || major == IRP_MJ_INTERNAL_DEVICE_CONTROL;
    bool byMinor = major == IRP_MJ_POWER || major == IRP_MJ_PNP;
    ULONG code = byCode ? stack->Parameters.DeviceIoControl.IoControlCode : stack->MinorFunction;
    for (const DISPATCH_ENTRY* entry = GetDispatchTable(); entry && entry->Kind != DISPATCH_END; ++entry) {
        if (entry->MajorFunction != major)
            continue;
        if ((byCode || byMinor) && entry->Code != DISPATCH_ANY_CODE && entry->Code != code)
            continue;
        // A handler entry receives the same request object.
        if (entry->Kind == DISPATCH_CALL_HANDLER)
            return entry->Handler(this, phase, request);
        // Any other kind builds a new CRequest through the factory, moves the IRP into it and
        // deletes the original wrapper. The original request must not be used after the move. The
        // new object then runs the method that matches the phase.
        CRequest* handler = entry->Factory(this, nullptr);
        if (!handler) {
            DrvTrace("IRP Cannot be executed because of a creation failure of CRequest object");
            return request->CompleteRequest(STATUS_INSUFFICIENT_RESOURCES);
        }
        request->MoveTo(handler);
        delete request;
        switch (phase) {
        case PHASE_STARTIO:
            return handler->OnStartIo();
        case PHASE_CANCELLING:
            return handler->OnCancelling();
        default:
            return handler->OnDispatch();
        }
    }
    // When no entry matches, STATUS_NOT_IMPLEMENTED goes back up. At PHASE_DISPATCH, IrpEntry then
    // completes the request.
    DrvTrace("This request has not been processed.");
    DrvTrace("  Major %x : Minor %x", static_cast<ULONG_PTR>(major),
             static_cast<ULONG_PTR>(stack->MinorFunction));
    return STATUS_NOT_IMPLEMENTED;
}

// This release hook does nothing in the base class. CWDMDeviceObject uses it to give back the
// remove lock.
void CDeviceObject::OnRequestReleased(CRequest*) {}

// Each default handler returns STATUS_NOT_IMPLEMENTED, the value Route reads as unhandled and
// passes on to the dispatch table. The macro is undefined right after use.
#define QV70_NOT_IMPLEMENTED(signature)                                                                      \
    NTSTATUS CDeviceObject::signature {                                                                      \
        return STATUS_NOT_IMPLEMENTED;                                                                       \
    }
QV70_NOT_IMPLEMENTED(OnCreate(ULONG, CRequest*, PFILE_OBJECT))
QV70_NOT_IMPLEMENTED(OnClose(ULONG, CRequest*, PFILE_OBJECT))
QV70_NOT_IMPLEMENTED(OnPnp(ULONG, CRequest*))
QV70_NOT_IMPLEMENTED(OnPower(ULONG, CRequest*))
QV70_NOT_IMPLEMENTED(OnReadBuffered(ULONG, CRequest*, PVOID, ULONG))
QV70_NOT_IMPLEMENTED(OnReadDirect(ULONG, CRequest*, PMDL, ULONG))
QV70_NOT_IMPLEMENTED(OnReadNeither(ULONG, CRequest*, PVOID, ULONG))
QV70_NOT_IMPLEMENTED(OnWriteBuffered(ULONG, CRequest*, PVOID, ULONG))
QV70_NOT_IMPLEMENTED(OnWriteDirect(ULONG, CRequest*, PMDL, ULONG))
QV70_NOT_IMPLEMENTED(OnWriteNeither(ULONG, CRequest*, PVOID, ULONG))
QV70_NOT_IMPLEMENTED(OnDeviceControlBuffered(ULONG, CRequest*, PVOID, ULONG, ULONG))
QV70_NOT_IMPLEMENTED(OnDeviceControlDirect(ULONG, CRequest*, PVOID, ULONG, PMDL, ULONG))
QV70_NOT_IMPLEMENTED(OnDeviceControlNeither(ULONG, CRequest*, PVOID, ULONG, PVOID, ULONG))
QV70_NOT_IMPLEMENTED(OnSystemControl(ULONG, CRequest*))
QV70_NOT_IMPLEMENTED(OnCleanup(ULONG, CRequest*))
#undef QV70_NOT_IMPLEMENTED
