// The driver framework: request objects, start-I/O queues, the remove lock,
// the delayed-execution worker, and the driver and device object classes
// that route every IRP to virtual handlers or to a table of handlers.
//
// The contract on each prototype says at which IRQL it may be called, who owns
// what it is given, and whether it ends the request. One rule covers every
// handler that takes a CRequest (the On* handlers, the dispatch-table handlers,
// CRequest's own On* routines): it ends the request exactly once (completes,
// pends, queues or sends it down) and returns that status, or it leaves the
// request untouched and returns STATUS_NOT_IMPLEMENTED so that the next stage
// decides. Once a request is completed or sent down, its object is gone.
#pragma once

#include "Utils.h"
#include "listtempl.h"
#include "unistr.h"

class CDriverObject;
class CDeviceObject;
struct PNP_OUTCOME;
class CDeviceQueue;
class CRequest;

// The phase in which a handler is called, and so its IRQL.
enum : ULONG {
    PHASE_DISPATCH = 0,   // the caller's thread, PASSIVE_LEVEL
    PHASE_STARTIO = 1,    // a packet left the start-I/O queue: DISPATCH_LEVEL
    PHASE_CANCELLING = 2, // the request is being cancelled: up to DISPATCH_LEVEL, cancel spin lock released
};

// ---- dispatch tables ---------------------------------------------------------
// Called at the phase's IRQL; returns a new request object (the framework moves the IRP into
// it and owns it from then on), or null for "no memory".
typedef CRequest* (*PREQUEST_FACTORY)(CDeviceObject* device, PIRP irp);
// Called at the phase's IRQL; ends the request as every handler does (see the top of this file).
typedef NTSTATUS (*PDISPATCH_HANDLER)(CDeviceObject* device, ULONG phase, CRequest* request);

enum : ULONG {
    DISPATCH_END = 0,            // ends a table
    DISPATCH_REQUEST_OBJECT = 1, // a request object from the factory handles it
    DISPATCH_CALL_HANDLER = 2,   // the handler handles it
};
constexpr ULONG DISPATCH_ANY_CODE = 0xFFFFFFFF;

struct DISPATCH_ENTRY {
    ULONG MajorFunction;
    ULONG Code; // control code, or the minor function for power and PnP; DISPATCH_ANY_CODE = any
    ULONG Kind;
    PREQUEST_FACTORY Factory;
    PDISPATCH_HANDLER Handler;
};

// ---- the driver's configuration record (supplied by each driver) --------------
struct DRIVER_CONFIG {
    DEVICE_TYPE DeviceType;
    ULONG Characteristics;
    ULONG DeviceFlags; // added after creation
    BOOLEAN Exclusive;
    NTSTATUS (*EntryHook)(CDriverObject* driver);
    CDeviceObject* (*CreateDevice)(); // the device factory
    const ROUTINE_TABLE* StaticConstructors;
    const ROUTINE_TABLE* StaticDestructors;
    int StaticTableCount;
};
extern const DRIVER_CONFIG g_DriverConfig;

// ---- requests ------------------------------------------------------------------
// Runs where the lower driver completes the IRP, at up to DISPATCH_LEVEL, and owns the request
// then (unless a caller waiting for it keeps it, as Forward does). STATUS_MORE_PROCESSING_REQUIRED
// stops completion: the IRP is the driver's again, to complete or free. Any other status lets
// completion go on up, after the routine has let go of the request (ReleaseAndDelete).
typedef NTSTATUS (*PREQUEST_COMPLETION)(CRequest* request, CDeviceObject* device, PVOID context);

// One per IRP while the driver handles it; the only way the driver completes,
// pends, passes down or cancels an IRP. A request is completed exactly once,
// by CompleteRequest, which also deletes it.
class CRequest : public CDrvObject {
public:
    // Any IRQL up to DISPATCH_LEVEL. The request stands for the IRP until it ends it.
    CRequest(CDeviceObject* device, PIRP irp);
    // Up to DISPATCH_LEVEL; null without memory. A request with an IRP of the driver's own: the caller
    // sends it down and deletes the request afterwards, which frees the IRP (it is never completed).
    static CRequest* CreateWithNewIrp(CDeviceObject* device, CCHAR stackSize);
    // Frees a driver-allocated IRP and releases the remove lock the request holds; never completes.
    ~CRequest() override;

    // The request object's own handlers, reached from the dispatch table (DISPATCH_REQUEST_OBJECT)
    // at the phase's IRQL. Each ends the request; the defaults complete it as failed or cancelled.
    virtual NTSTATUS OnDispatch();
    virtual NTSTATUS OnStartIo();
    virtual NTSTATUS OnCancelling();
    virtual void OnHook() {}

    // Up to DISPATCH_LEVEL. Ends the request: clears the cancel routine, completes the IRP (a
    // driver-allocated one is only freed), starts the queue's next packet when this one was current,
    // and deletes the request. Returns `status`.
    NTSTATUS CompleteRequest(NTSTATUS status, ULONG_PTR information = 0, CCHAR boost = IO_NO_INCREMENT);
    // Up to DISPATCH_LEVEL. Marks the IRP pending and returns STATUS_PENDING; the request lives on
    // until someone completes it. Cancellable: the framework's cancel routine may end it first
    // (ClaimCancellable decides who); a request cancelled before it was parked is completed here.
    NTSTATUS Pending(bool cancellable);
    // Up to DISPATCH_LEVEL. Ends the request by giving the IRP to `lower` (own stack location skipped,
    // or copied without a completion routine); returns the lower driver's status.
    NTSTATUS PassDown(PDEVICE_OBJECT lower);
    NTSTATUS CopyDown(PDEVICE_OBJECT lower);
    // As PassDown, for a power IRP (lets the next power IRP start first).
    NTSTATUS PowerPassDown(PDEVICE_OBJECT lower);
    // Up to DISPATCH_LEVEL; fails only without memory. Does not send the IRP. The routine runs on
    // success, error and cancel; it owns the request from then on.
    NTSTATUS SetCompletion(PREQUEST_COMPLETION routine, PVOID context);
    // Up to DISPATCH_LEVEL. Sends a power IRP down with a completion routine; the routine owns the
    // request once this returns success or pending; on a failure to set it the caller still owns it.
    NTSTATUS PoCallDriver(PDEVICE_OBJECT lower, PREQUEST_COMPLETION routine, PVOID context);
    // Lets go of the IRP without completing it (a completion routine that lets completion
    // continue) and deletes the request.
    void ReleaseAndDelete();
    // Up to DISPATCH_LEVEL. Moves the IRP (and what this request holds for it) to another request
    // object; this one then holds nothing and the caller deletes it.
    void MoveTo(CRequest* other);

    PIRP Irp() const { return m_pIrp; }
    PIO_STACK_LOCATION Stack() const { return IoGetCurrentIrpStackLocation(m_pIrp); }
    CDeviceObject* Device() const { return m_pDevice; }
    // The request releases the device's remove lock when it ends (or earlier, ReleaseRemoveLock).
    void HoldRemoveLock() { m_bHoldsRemoveLock = true; }
    void ReleaseRemoveLock();

    CDeviceObject* m_pDevice;
    PIRP m_pIrp;
    CDeviceQueue* m_pQueue;
    bool m_bCancelLockHeld;
    bool m_bDriverAllocated;
    bool m_bCancellable;
    bool m_bHoldsRemoveLock; // released with the request: pended requests keep the device alive

private:
    void Release();
    NTSTATUS SendDown(PDEVICE_OBJECT lower, bool copyStackLocation);
};

// ---- start-I/O queue -------------------------------------------------------------
// The queue's own methods run at up to DISPATCH_LEVEL: its list is guarded by a spin lock.
class CDeviceQueue : public CDrvObject {
public:
    explicit CDeviceQueue(CDeviceObject* owner) : m_pOwner(owner) {}
    // PASSIVE_LEVEL, with the device. Completes a request left in the queue as failed.
    ~CDeviceQueue() override;

    // Ends the request as far as its caller goes: the queue owns it and returns STATUS_PENDING
    // (or completes it, without memory to record it). Then IoStartPacket with the framework's
    // queue cancel routine; start I/O reaches the request at DISPATCH_LEVEL (PHASE_STARTIO).
    virtual NTSTATUS Insert(CRequest* request);
    virtual void StartNext(); // at DISPATCH_LEVEL
    virtual PKDEVICE_QUEUE SystemQueue();
    virtual PIRP CurrentIrp();
    virtual void OnHook() {}

    // Takes the request of irp out of this queue's list; null when it is not there. The caller
    // owns a request taken and must end it.
    CRequest* Take(PIRP irp);
    // Takes a request whose packet is still waiting in the system queue (cancel spin lock held);
    // the caller owns it.
    CRequest* TakeWaiting();
    // Completes (or hands to OnCancelling) every request still waiting; the current one stays.
    void Flush();
    ULONG Count();

private:
    CDeviceObject* m_pOwner;
    CSpinLock m_Lock; // searched at DISPATCH_LEVEL by start I/O and under the cancel spin lock
    CList<CRequest*> m_Requests;
};

// ---- remove lock ----------------------------------------------------------------------
// Acquire and Release at up to DISPATCH_LEVEL; Wait at PASSIVE_LEVEL only.
class CRemoveLock {
public:
    CRemoveLock();
    // STATUS_DELETE_PENDING once removal has begun; then nothing was taken.
    NTSTATUS Acquire();
    // Releasing more often than acquired is a fault the verifier reports.
    void Release();
    void ReleaseUnlessDrained();
    // The remove handler only: drops the bias and waits until every admitted request has left.
    void Wait();
    LONG Count() const { return m_lCount; }

private:
    LONG m_lCount = 1;
    bool m_bRemoved = false;
    bool m_bDrained = false;
    KEVENT m_Event;
    LARGE_INTEGER m_WaitSlice;
};

// ---- delayed execution -------------------------------------------------------------------
// The driver's one worker thread: runs routines at PASSIVE_LEVEL, one at a time, in queueing order.
class CDelayedExecution : public CDrvObject {
public:
    CDelayedExecution();
    ~CDelayedExecution() override;
    // PASSIVE_LEVEL; false when the thread cannot be created.
    bool Start();
    // Any IRQL up to DISPATCH_LEVEL; false only without memory. The routine owns its context.
    bool Queue(void (*routine)(PVOID), PVOID context);
    // PASSIVE_LEVEL, never from a queued routine. Returns once the thread has ended (waits on the
    // thread object itself); routines queued before still run.
    void Stop();

private:
    static void WorkerLoop(PVOID context);
    PVOID m_pThread = nullptr;
    LONG m_lStop = 0; // set by Stop while the thread may be reading it
    bool Stopping() { return InterlockedCompareExchange(&m_lStop, 0, 0) != 0; }
    KEVENT m_WorkEvent;
    CSpinLock m_Lock;
    CList<ROUTINE_PAIR> m_Work;
};
CDelayedExecution* DrvWorker();

// ---- driver object -------------------------------------------------------------------------
// Every method at PASSIVE_LEVEL (the device list is guarded by a kernel mutex).
class CDriverObject : public CDrvObject {
public:
    CDriverObject();
    ~CDriverObject() override;
    // From DriverEntry: copies the registry path and registers the framework's entry points.
    virtual NTSTATUS Initialize(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
    // Creates the device through the configuration's factory; on failure nothing of it is left.
    virtual NTSTATUS AddDevice(PDEVICE_OBJECT physicalDeviceObject);
    // Deletes every device still in the list.
    void Unload();

    // The list does not own the devices: a device deletes itself (DeleteDevice).
    void AddToList(CDeviceObject* device);
    void RemoveFromList(CDeviceObject* device);
    static CDriverObject* Instance();

    PDRIVER_OBJECT m_pDriverObject = nullptr;
    UNICODE_STRING m_RegistryPath{};
    CKernelMutex m_DeviceLock;
    CList<CDeviceObject*> m_Devices;
    ULONG m_uDeviceCount = 0;
    LONG m_uRefCount = 0;
};

// ---- device objects ------------------------------------------------------------------------
// The On* handlers run at the IRQL of their phase (see PHASE_*) and end the request as every
// handler does; the defaults return STATUS_NOT_IMPLEMENTED, leaving it to the dispatch table.
class CDeviceObject : public CDrvObject {
public:
    CDeviceObject();
    // Frees the queues (ending what they still hold) and the interface name.
    ~CDeviceObject() override;

    // A static table ending with DISPATCH_END; the device does not free it.
    virtual const DISPATCH_ENTRY* GetDispatchTable() { return nullptr; }
    // First routing stage, at the phase's IRQL; ends the request (or returns STATUS_NOT_IMPLEMENTED).
    virtual NTSTATUS Dispatch(ULONG phase, CRequest* request);
    // PASSIVE_LEVEL, at add-device time: a failure abandons the device.
    virtual NTSTATUS RegisterDeviceInterface() { return STATUS_SUCCESS; }
    virtual NTSTATUS OnAfterCreate() { return STATUS_SUCCESS; }
    virtual void OnDeleteDevice() {}
    // PASSIVE_LEVEL. Deletes the system device object and this object: nothing of it may be used after.
    virtual void DeleteDevice();
    // PASSIVE_LEVEL. On failure the system device object is deleted again and the caller deletes
    // this object; on success the device deletes itself (DeleteDevice).
    virtual NTSTATUS CreateAtAddDevice(CDriverObject* driver, PDEVICE_OBJECT physicalDeviceObject);
    // The system's dispatch routine, PASSIVE_LEVEL: wraps the IRP in a request, which is ended once.
    virtual NTSTATUS IrpEntry(PIRP irp);
    // DISPATCH_LEVEL: the packet the system queue starts; its request is ended here or later.
    virtual void StartIo(PIRP irp);
    // DISPATCH_LEVEL, entered with the cancel spin lock held; releases it.
    virtual void CancelQueued(PIRP irp);
    virtual NTSTATUS OnCreate(ULONG phase, CRequest* request, PFILE_OBJECT file);
    virtual NTSTATUS OnClose(ULONG phase, CRequest* request, PFILE_OBJECT file);
    virtual NTSTATUS OnPnp(ULONG phase, CRequest* request);
    virtual NTSTATUS OnPower(ULONG phase, CRequest* request);
    virtual NTSTATUS OnReadBuffered(ULONG phase, CRequest* request, PVOID buffer, ULONG length);
    virtual NTSTATUS OnReadDirect(ULONG phase, CRequest* request, PMDL mdl, ULONG length);
    virtual NTSTATUS OnReadNeither(ULONG phase, CRequest* request, PVOID buffer, ULONG length);
    virtual NTSTATUS OnWriteBuffered(ULONG phase, CRequest* request, PVOID buffer, ULONG length);
    virtual NTSTATUS OnWriteDirect(ULONG phase, CRequest* request, PMDL mdl, ULONG length);
    virtual NTSTATUS OnWriteNeither(ULONG phase, CRequest* request, PVOID buffer, ULONG length);
    virtual NTSTATUS OnDeviceControlBuffered(ULONG phase, CRequest* request, PVOID buffer, ULONG inputLength,
                                             ULONG outputLength);
    virtual NTSTATUS OnDeviceControlDirect(ULONG phase, CRequest* request, PVOID buffer, ULONG inputLength,
                                           PMDL mdl, ULONG outputLength);
    virtual NTSTATUS OnDeviceControlNeither(ULONG phase, CRequest* request, PVOID input, ULONG inputLength,
                                            PVOID output, ULONG outputLength);
    virtual NTSTATUS OnSystemControl(ULONG phase, CRequest* request);
    virtual NTSTATUS OnCleanup(ULONG phase, CRequest* request);
    virtual void OnRequestReleased(CRequest* request);

    // Second stage: by major function to a virtual handler, then the dispatch table. Both end the
    // request or return STATUS_NOT_IMPLEMENTED with the request untouched.
    NTSTATUS Route(ULONG phase, CRequest* request);
    NTSTATUS SearchDispatchTable(ULONG phase, CRequest* request);
    // Up to DISPATCH_LEVEL. Ends every waiting request of every queue as cancelled; failure when a
    // request is still in a queue afterwards (the current one).
    NTSTATUS FlushQueues();
    // Up to DISPATCH_LEVEL. Claims a cancellable pending request for completion; false when its cancel
    // routine took it (and so ends it): then the caller must not touch the request.
    bool ClaimCancellable(CRequest* request);
    // The framework's request cancel routine: entered with the cancel spin lock held; releases it.
    void CancelPending(PIRP irp);
    static CDeviceObject* FromDeviceObject(PDEVICE_OBJECT device) {
        return *static_cast<CDeviceObject**>(device->DeviceExtension);
    }

    PDEVICE_OBJECT m_pDeviceObject = nullptr;
    CDriverObject* m_pDriver = nullptr;
    PDEVICE_OBJECT m_pPhysicalDeviceObject = nullptr;
    UNICODE_STRING m_InterfaceName{};
    CDeviceQueue* m_pDefaultQueue = nullptr;
    CList<CDeviceQueue*> m_Queues;
    CList<CRequest*> m_CancellableRequests;
    CSpinLock m_RequestLock; // after the cancel spin lock
    LONG m_lLiveRequests = 0;
};

// PnP states.
enum : ULONG {
    PNP_NOT_PRESENT = 0,
    PNP_ADDED = 1,
    PNP_STARTED = 2,
    PNP_STOP_PENDING = 3,
    PNP_REMOVE_PENDING = 4,
    PNP_SURPRISE_REMOVED = 5,
};

// A function device in a PnP stack. File requests hold the remove lock until they end; the PnP
// and power requests are ended here (completed or sent down, never left to the dispatch table).
class CWDMDeviceObject : public CDeviceObject {
public:
    CWDMDeviceObject();
    NTSTATUS CreateAtAddDevice(CDriverObject* driver, PDEVICE_OBJECT physicalDeviceObject) override;
    // PASSIVE_LEVEL; refuses file requests before the start and after a removal. Deletes the device
    // after the remove request has gone down.
    NTSTATUS Dispatch(ULONG phase, CRequest* request) override;
    // PASSIVE_LEVEL, in the PnP manager's thread; ends the request in one place.
    NTSTATUS OnPnp(ULONG phase, CRequest* request) override;
    // PASSIVE_LEVEL (the device is power-pageable); ends the request or hands it to a completion routine.
    NTSTATUS OnPower(ULONG phase, CRequest* request) override;
    NTSTATUS OnSystemControl(ULONG phase, CRequest* request) override;
    void OnRequestReleased(CRequest* request) override;

    // The class's part of the PnP and power state machine: PASSIVE_LEVEL, in the PnP manager's
    // thread, never with the request in hand (the framework ends it). OnStartDevice runs after the
    // lower drivers have started; OnStop, OnSurpriseRemoval and OnRemove before they hear of it
    // (OnRemove once the queues are flushed and every admitted request has left).
    virtual NTSTATUS OnStartDevice() { return STATUS_SUCCESS; }
    virtual bool OnQueryStop() { return true; }
    virtual void OnCancelStop() {}
    virtual void OnStop() {}
    virtual bool OnQueryRemove() { return true; }
    virtual void OnCancelRemove() {}
    virtual void OnSurpriseRemoval() {}
    virtual void OnRemove() {}
    virtual bool WantsSurpriseRemovalOK() { return true; }
    virtual void OnCapabilities(PDEVICE_CAPABILITIES) {}
    virtual bool OnQueryPower(POWER_STATE_TYPE, POWER_STATE) { return true; }
    virtual void OnSetPower(POWER_STATE_TYPE, POWER_STATE) {}
    virtual bool WantsWaitWake() { return false; }
    virtual void OnWake() {}
    virtual bool WantsIdleDetection() { return false; }

    // PASSIVE_LEVEL, for RegisterDeviceInterface: registers the device's interface of this class and
    // enables it. The device keeps the interface name and disables it on removal.
    NTSTATUS EnableInterface(const GUID& interfaceClass);
    // PASSIVE_LEVEL only (it waits). Copies the stack location down, waits for the lower drivers and
    // returns their status; the request is still the caller's, to complete.
    NTSTATUS Forward(CRequest* request);
    DEVICE_POWER_STATE DeviceStateFor(SYSTEM_POWER_STATE state) const;
    // Read and set interlocked: PnP requests change it on the PnP thread while file requests read it.
    ULONG PnpState() const { return ULONG(InterlockedCompareExchange(&m_lPnpState, 0, 0)); }
    void SetPnpState(ULONG state) { InterlockedExchange(&m_lPnpState, LONG(state)); }
    DEVICE_POWER_STATE CurrentDevicePowerState() const { return m_DevicePowerState; }
    void SetDevicePowerState(DEVICE_POWER_STATE state);

    mutable LONG m_lPnpState = PNP_NOT_PRESENT;
    CRemoveLock m_RemoveLock;
    bool m_bRemoving = false;
    bool m_bDeleteAfterRequest = false;
    DEVICE_POWER_STATE m_DevicePowerState = PowerDeviceMaximum;
    PDEVICE_OBJECT m_pLowerDevice = nullptr;
    DEVICE_CAPABILITIES m_Capabilities{};
    PIRP m_pWaitWakeIrp = nullptr;
    PULONG m_pIdleCounter = nullptr;

private:
    NTSTATUS QueryCapabilities();
    PNP_OUTCOME DecidePnp(CRequest* request);
    NTSTATUS StartAfterLowerDrivers(CRequest* request);
    void TearDownForRemoval(CRequest* request, bool surprise);
    NTSTATUS HandleDevicePower(CRequest* request);
    NTSTATUS HandleSystemPower(CRequest* request);
    void RequestWaitWake();
    void CancelWaitWake();
    void DisableInterface();
};

// The framework's system entry points (registered by CDriverObject::Initialize). Each completes an
// IRP that reaches no framework device itself.
NTSTATUS DrvIrpEntry(PDEVICE_OBJECT device, PIRP irp);  // PASSIVE_LEVEL, every major function
void DrvStartIo(PDEVICE_OBJECT device, PIRP irp);       // DISPATCH_LEVEL
void DrvCancelQueued(PDEVICE_OBJECT device, PIRP irp);  // cancel spin lock held; released here
void DrvCancelRequest(PDEVICE_OBJECT device, PIRP irp); // cancel spin lock held; released here
NTSTATUS DrvAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDeviceObject); // PASSIVE_LEVEL
void DrvUnload(PDRIVER_OBJECT driver); // PASSIVE_LEVEL; deletes devices still left
const char* DrvSystemPowerName(SYSTEM_POWER_STATE state);
const char* DrvDevicePowerName(DEVICE_POWER_STATE state);
