// A small device class built on the framework, loaded by path as a driver
// module: a buffered echo, a start-I/O queue whose current packet the test
// finishes, cancellable pending requests, worker-thread work, and leaks on
// request.
#include "fw_test_device.h"
#include "DrvClass.h"

#include <new>

namespace {

// Set only by InstallTraceSink; Record and TraceToState dereference it without a check, so no
// event or trace can be stored before that constructor routine has run.
FwTestState* g_pState = nullptr;

// Appends under the state's spin lock because events come from dispatch handlers, start-I/O, power
// callbacks and worker threads, possibly at once.
void Record(const std::string& event) {
    KIRQL old;
    KeAcquireSpinLock(&g_pState->lock, &old);
    g_pState->events.push_back(event);
    KeReleaseSpinLock(&g_pState->lock, old);
}

void TraceToState(const char* line) {
    KIRQL old;
    KeAcquireSpinLock(&g_pState->lock, &old);
    g_pState->traces.push_back(line);
    KeReleaseSpinLock(&g_pState->lock, old);
}

// Reads the request's number from the first four bytes of the system buffer; an input shorter than
// a ULONG yields 0, e.g. a 2-byte input records "STARTIO 0".
ULONG InputNumber(CRequest* request) {
    PIRP irp = request->Irp();
    if (request->Stack()->Parameters.DeviceIoControl.InputBufferLength < sizeof(ULONG))
        return 0;
    return *static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer);
}

// Declared ahead because CTestDevice, which owns m_pCurrent, is defined below the request class.
void SetCurrent(CDeviceObject* device, CRequest* request);

// Requests of the start-I/O queue: the packet stays current until IOCTL_FW_FINISH_CURRENT.
class CQueuedRequest : public CRequest {
public:
    using CRequest::CRequest;
    // Dispatch only queues the packet; the default queue later calls OnStartIo when it becomes the
    // one being started.
    NTSTATUS OnDispatch() override { return m_pDevice->m_pDefaultQueue->Insert(this); }
    // Returning STATUS_PENDING keeps the packet open as m_pCurrent until FinishCurrent or surprise
    // removal completes it.
    NTSTATUS OnStartIo() override {
        Record("STARTIO " + std::to_string(InputNumber(this)));
        SetCurrent(m_pDevice, this);
        return STATUS_PENDING;
    }
    // A queued packet cancelled before completion records its number and completes itself with
    // STATUS_CANCELLED.
    NTSTATUS OnCancelling() override {
        Record("CANCEL " + std::to_string(InputNumber(this)));
        return CompleteRequest(STATUS_CANCELLED);
    }
};

CRequest* MakeQueuedRequest(CDeviceObject* device, PIRP irp) {
    return DRV_NEW CQueuedRequest(device, irp);
}

NTSTATUS Echo(CDeviceObject*, ULONG phase, CRequest* request);
NTSTATUS FinishCurrent(CDeviceObject* device, ULONG phase, CRequest* request);
NTSTATUS Pend(CDeviceObject* device, ULONG phase, CRequest* request);
NTSTATUS FinishPended(CDeviceObject* device, ULONG phase, CRequest* request);
NTSTATUS WorkerOrder(CDeviceObject* device, ULONG phase, CRequest* request);
NTSTATUS LeakTraced(CDeviceObject* device, ULONG phase, CRequest* request);
NTSTATUS LeakPool(CDeviceObject* device, ULONG phase, CRequest* request);

// Each entry maps a major code and control code either to a handler called per phase or to a
// factory that builds a request object; the DISPATCH_END row ends the table.
const DISPATCH_ENTRY kDispatchTable[] = {
    {IRP_MJ_DEVICE_CONTROL, IOCTL_FW_ECHO, DISPATCH_CALL_HANDLER, nullptr, Echo},
    {IRP_MJ_DEVICE_CONTROL, IOCTL_FW_QUEUE, DISPATCH_REQUEST_OBJECT, MakeQueuedRequest, nullptr},
    {IRP_MJ_DEVICE_CONTROL, IOCTL_FW_FINISH_CURRENT, DISPATCH_CALL_HANDLER, nullptr, FinishCurrent},
    {IRP_MJ_DEVICE_CONTROL, IOCTL_FW_PEND, DISPATCH_CALL_HANDLER, nullptr, Pend},
    {IRP_MJ_DEVICE_CONTROL, IOCTL_FW_FINISH_PENDED, DISPATCH_CALL_HANDLER, nullptr, FinishPended},
    {IRP_MJ_DEVICE_CONTROL, IOCTL_FW_WORKER_ORDER, DISPATCH_CALL_HANDLER, nullptr, WorkerOrder},
    {IRP_MJ_DEVICE_CONTROL, IOCTL_FW_LEAK_TRACED, DISPATCH_CALL_HANDLER, nullptr, LeakTraced},
    {IRP_MJ_DEVICE_CONTROL, IOCTL_FW_LEAK_POOL, DISPATCH_CALL_HANDLER, nullptr, LeakPool},
    {0, 0, DISPATCH_END, nullptr, nullptr},
};

class CTestDevice : public CWDMDeviceObject {
public:
    const DISPATCH_ENTRY* GetDispatchTable() override { return kDispatchTable; }
    NTSTATUS RegisterDeviceInterface() override { return EnableInterface(kFwTestInterface); }
    // Only the dispatch phase completes the create; other phases return STATUS_NOT_IMPLEMENTED and
    // leave the request alone.
    NTSTATUS OnCreate(ULONG phase, CRequest* request, PFILE_OBJECT) override {
        if (phase != PHASE_DISPATCH)
            return STATUS_NOT_IMPLEMENTED;
        return request->CompleteRequest(STATUS_SUCCESS);
    }
    NTSTATUS OnClose(ULONG phase, CRequest* request, PFILE_OBJECT) override {
        if (phase != PHASE_DISPATCH)
            return STATUS_NOT_IMPLEMENTED;
        return request->CompleteRequest(STATUS_SUCCESS);
    }
    // The packet in progress has its drain path here: the unit is gone.
    void OnSurpriseRemoval() override {
        // The field is cleared before completing, as in FinishCurrent, because completion may
        // start the next packet, whose OnStartIo sets m_pCurrent again.
        CRequest* current = m_pCurrent;
        m_pCurrent = nullptr;
        if (current)
            current->CompleteRequest(STATUS_NO_SUCH_DEVICE);
    }
    // Only device power changes are recorded, as "D" plus the state minus one: PowerDeviceD0 (1)
    // gives "D0", PowerDeviceD3 (4) gives "D3".
    void OnSetPower(POWER_STATE_TYPE type, POWER_STATE state) override {
        if (type == DevicePowerState)
            Record("D" + std::to_string(state.DeviceState - 1));
    }

    // The one cancellable request pended by IOCTL_FW_PEND (null once claimed or cancelled).
    CRequest* m_pPended = nullptr;
    // The start-I/O packet being processed.
    CRequest* m_pCurrent = nullptr;
};

// The cast relies on the device being the CTestDevice that CreateTestDevice builds.
void SetCurrent(CDeviceObject* device, CRequest* request) {
    static_cast<CTestDevice*>(device)->m_pCurrent = request;
}

// Outside the dispatch phase the request fails with STATUS_UNSUCCESSFUL; otherwise the count is
// the smaller buffer length, e.g. 10 bytes in and 4 out completes with 4.
NTSTATUS Echo(CDeviceObject*, ULONG phase, CRequest* request) {
    if (phase != PHASE_DISPATCH)
        return request->CompleteRequest(STATUS_UNSUCCESSFUL);
    auto& params = request->Stack()->Parameters.DeviceIoControl;
    ULONG count = params.InputBufferLength < params.OutputBufferLength ? params.InputBufferLength
                                                                       : params.OutputBufferLength;
    return request->CompleteRequest(STATUS_SUCCESS, count);
}

// Completes the queue's current packet; CompleteRequest starts the next one.
NTSTATUS FinishCurrent(CDeviceObject* device, ULONG, CRequest* request) {
    auto* self = static_cast<CTestDevice*>(device);
    CRequest* current = self->m_pCurrent;
    // With no packet in progress only this finishing request completes, with STATUS_NOT_FOUND.
    if (!current)
        return request->CompleteRequest(STATUS_NOT_FOUND);
    self->m_pCurrent = nullptr; // completing it may start the next packet at once
    current->CompleteRequest(STATUS_SUCCESS, 0);
    return request->CompleteRequest(STATUS_SUCCESS);
}

// Exposes m_pPended as a volatile pointer slot so both sides can swap it with interlocked
// operations.
PVOID volatile* PendedSlot(CDeviceObject* device) {
    return reinterpret_cast<PVOID volatile*>(&static_cast<CTestDevice*>(device)->m_pPended);
}

// Pends the request; its cancellation takes it out of the slot (the finishing side may be reading it).
NTSTATUS Pend(CDeviceObject* device, ULONG phase, CRequest* request) {
    if (phase == PHASE_CANCELLING) {
        // The compare-exchange clears the slot only if it still holds this request, so a request
        // pended later is left in place.
        InterlockedCompareExchangePointer(PendedSlot(device), nullptr, request);
        return request->CompleteRequest(STATUS_CANCELLED);
    }
    InterlockedExchangePointer(PendedSlot(device), request);
    return request->Pending(true);
}

// Completes the pended request unless its cancel routine got it first.
NTSTATUS FinishPended(CDeviceObject* device, ULONG, CRequest* request) {
    // Exchanging the slot to null lets only one FinishPended call take a given request;
    // ClaimCancellable then settles the race with its cancel routine, and a lost claim leaves
    // completion to the cancel path and answers STATUS_NOT_FOUND.
    auto* pended = static_cast<CRequest*>(InterlockedExchangePointer(PendedSlot(device), nullptr));
    bool claimed = pended && device->ClaimCancellable(pended);
    if (claimed)
        pended->CompleteRequest(STATUS_SUCCESS, 0);
    return request->CompleteRequest(claimed ? STATUS_SUCCESS : STATUS_NOT_FOUND);
}

// Only the second probe carries an event, so the waiter wakes once "B" has been recorded.
struct WorkerProbe {
    const char* name;
    PKEVENT done;
};

void RecordWork(PVOID context) {
    auto* probe = static_cast<WorkerProbe*>(context);
    // Records the IRQL the work item actually runs at, e.g. "WORK A at 0" at passive level.
    Record(std::string("WORK ") + probe->name + " at " + std::to_string(KeGetCurrentIrql()));
    if (probe->done)
        KeSetEvent(probe->done, IO_NO_INCREMENT, FALSE);
}

NTSTATUS WorkerOrder(CDeviceObject*, ULONG, CRequest* request) {
    // The event and probes live on this stack, so the handler must not return before the second
    // item has run.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    WorkerProbe first{"A", nullptr}, second{"B", &done};
    // Queued from DISPATCH_LEVEL, as a completion routine would.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // The && short-circuits: if the first queue call fails the second item is never queued and
    // there is no wait.
    bool queued = DrvWorker()->Queue(RecordWork, &first) && DrvWorker()->Queue(RecordWork, &second);
    KeLowerIrql(old);
    if (queued)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return request->CompleteRequest(queued ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES);
}

NTSTATUS LeakTraced(CDeviceObject*, ULONG, CRequest* request) {
    // The returned block is dropped on purpose so the memory tracer reports 40 bytes tagged with
    // this file name and 4242.
    CMemTrace::Allocate(40, "fw_test_device.cpp", 4242);
    return request->CompleteRequest(STATUS_SUCCESS);
}

NTSTATUS LeakPool(CDeviceObject*, ULONG, CRequest* request) {
    // The 24-byte pool block tagged "FwLk" is never freed, giving a pool leak on demand.
    ExAllocatePoolWithTag(NonPagedPool, 24, NtPoolTag("FwLk"));
    return request->CompleteRequest(STATUS_SUCCESS);
}

CDeviceObject* CreateTestDevice() {
    return DRV_NEW CTestDevice();
}

FwTestState* State();
// Runs as the module's constructor routine; it points g_pState at the shared state before
// installing the sink, so TraceToState has somewhere to write.
void InstallTraceSink() {
    g_pState = State();
    DrvSetTraceSink(TraceToState);
}
const PVFV kConstructors[] = {InstallTraceSink};
// One range holding the single constructor, given as begin and end pointers; the destructor
// table's range is empty.
const ROUTINE_TABLE kConstructorTables[] = {{kConstructors, kConstructors + 1}};
const ROUTINE_TABLE kDestructorTables[] = {{nullptr, nullptr}};

} // namespace

const DRIVER_CONFIG g_DriverConfig = {
    FILE_DEVICE_UNKNOWN,
    FILE_AUTOGENERATED_DEVICE_NAME,
    DO_BUFFERED_IO,
    FALSE,
    nullptr,
    CreateTestDevice,
    kConstructorTables,
    kDestructorTables,
    1,
};

namespace {
FwTestState* State() {
    // Built once on first call, by a lambda that initializes the spin lock, so both the
    // constructor routine and FwTestStateOf get the same object.
    static FwTestState state = [] {
        FwTestState s;
        KeInitializeSpinLock(&s.lock);
        return s;
    }();
    return &state;
}
} // namespace

// Exported so the test can read the recorded events and traces directly.
DRIVER_ENTRY_EXPORT FwTestState* FwTestStateOf() {
    return State();
}
