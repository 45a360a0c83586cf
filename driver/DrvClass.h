// The driver framework: request objects, start-I/O queues, the remove lock,
// the delayed-execution worker, and the driver and device object classes
// that route every IRP to virtual handlers or to a table of handlers.
#pragma once

#include "Utils.h"
#include "listtempl.h"
#include "unistr.h"

class CDriverObject;
class CDeviceObject;
class CDeviceQueue;
class CRequest;

// The phase in which a handler is called.
enum : ULONG {
    PHASE_DISPATCH = 0,   // the caller's thread
    PHASE_STARTIO = 1,    // a packet left the start-I/O queue
    PHASE_CANCELLING = 2, // the request is being cancelled
};

// ---- dispatch tables ---------------------------------------------------------
typedef CRequest* (*PREQUEST_FACTORY)(CDeviceObject* device, PIRP irp);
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
typedef NTSTATUS (*PREQUEST_COMPLETION)(CRequest* request, CDeviceObject* device, PVOID context);

// One per IRP while the driver handles it; the only way the driver completes,
// pends, passes down or cancels an IRP. A request is completed exactly once,
// by CompleteRequest, which also deletes it.
class CRequest : public CDrvObject {
public:
    CRequest(CDeviceObject* device, PIRP irp);
    // A request with an IRP of the driver's own (freed, not completed).
    static CRequest* CreateWithNewIrp(CDeviceObject* device, CCHAR stackSize);
    ~CRequest() override;

    virtual NTSTATUS OnDispatch();
    virtual NTSTATUS OnStartIo();
    virtual NTSTATUS OnCancelling();
    virtual void OnHook() {}

    NTSTATUS CompleteRequest(NTSTATUS status, ULONG_PTR information = 0, CCHAR boost = IO_NO_INCREMENT);
    NTSTATUS Pending(bool cancellable);
    NTSTATUS PassDown(PDEVICE_OBJECT lower);
    NTSTATUS CopyDown(PDEVICE_OBJECT lower);
    NTSTATUS PowerPassDown(PDEVICE_OBJECT lower);
    // The routine runs on success, error and cancel; it owns the request from then on.
    NTSTATUS SetCompletion(PREQUEST_COMPLETION routine, PVOID context);
    NTSTATUS PoCallDriver(PDEVICE_OBJECT lower, PREQUEST_COMPLETION routine, PVOID context);
    // Lets go of the IRP without completing it (a completion routine that lets completion
    // continue) and deletes the request.
    void ReleaseAndDelete();
    // Moves the IRP (and what this request holds for it) to another request object.
    void MoveTo(CRequest* other);

    PIRP Irp() const { return m_pIrp; }
    PIO_STACK_LOCATION Stack() const { return IoGetCurrentIrpStackLocation(m_pIrp); }
    CDeviceObject* Device() const { return m_pDevice; }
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
class CDeviceQueue : public CDrvObject {
public:
    explicit CDeviceQueue(CDeviceObject* owner) : m_pOwner(owner) {}
    ~CDeviceQueue() override;

    // Records the request, then IoStartPacket with the framework's queue cancel routine.
    virtual NTSTATUS Insert(CRequest* request);
    virtual void StartNext(); // at DISPATCH_LEVEL
    virtual PKDEVICE_QUEUE SystemQueue();
    virtual PIRP CurrentIrp();
    virtual void OnHook() {}

    // Takes the request of irp out of this queue's list; null when it is not there.
    CRequest* Take(PIRP irp);
    // Takes a request whose packet is still waiting in the system queue (cancel spin lock held).
    CRequest* TakeWaiting();
    // Completes (or hands to OnCancelling) every request still waiting.
    void Flush();
    ULONG Count();

private:
    CDeviceObject* m_pOwner;
    CSpinLock m_Lock; // searched at DISPATCH_LEVEL by start I/O and under the cancel spin lock
    CList<CRequest*> m_Requests;
};

// ---- remove lock ----------------------------------------------------------------------
class CRemoveLock {
public:
    CRemoveLock();
    NTSTATUS Acquire();
    // Releasing more often than acquired is a fault the verifier reports.
    void Release();
    void ReleaseUnlessDrained();
    // Drops the bias and waits until every admitted request has left.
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
    bool Start();
    // Any IRQL up to DISPATCH_LEVEL; false only without memory.
    bool Queue(void (*routine)(PVOID), PVOID context);
    // Returns once the thread has ended (waits on the thread object itself).
    void Stop();

private:
    static void WorkerLoop(PVOID context);
    PVOID m_pThread = nullptr;
    volatile bool m_bStop = false;
    KEVENT m_WorkEvent;
    CSpinLock m_Lock;
    CList<ROUTINE_PAIR> m_Work;
};
CDelayedExecution* DrvWorker();

// ---- driver object -------------------------------------------------------------------------
class CDriverObject : public CDrvObject {
public:
    CDriverObject();
    ~CDriverObject() override;
    virtual NTSTATUS Initialize(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
    virtual NTSTATUS AddDevice(PDEVICE_OBJECT physicalDeviceObject);
    void Unload();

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
class CDeviceObject : public CDrvObject {
public:
    CDeviceObject();
    ~CDeviceObject() override;

    virtual const DISPATCH_ENTRY* GetDispatchTable() { return nullptr; }
    virtual NTSTATUS Dispatch(ULONG phase, CRequest* request);
    virtual NTSTATUS RegisterDeviceInterface() { return STATUS_SUCCESS; }
    virtual NTSTATUS OnAfterCreate() { return STATUS_SUCCESS; }
    virtual void OnDeleteDevice() {}
    virtual void DeleteDevice();
    virtual NTSTATUS CreateAtAddDevice(CDriverObject* driver, PDEVICE_OBJECT physicalDeviceObject);
    virtual NTSTATUS IrpEntry(PIRP irp);
    virtual void StartIo(PIRP irp);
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

    // Second stage: by major function to a virtual handler, then the dispatch table.
    NTSTATUS Route(ULONG phase, CRequest* request);
    NTSTATUS SearchDispatchTable(ULONG phase, CRequest* request);
    NTSTATUS FlushQueues();
    // Claims a cancellable pending request for completion; false when its cancel routine took it.
    bool ClaimCancellable(CRequest* request);
    void CancelPending(PIRP irp); // the framework's request cancel routine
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

class CWDMDeviceObject : public CDeviceObject {
public:
    CWDMDeviceObject();
    NTSTATUS CreateAtAddDevice(CDriverObject* driver, PDEVICE_OBJECT physicalDeviceObject) override;
    NTSTATUS Dispatch(ULONG phase, CRequest* request) override;
    NTSTATUS OnPnp(ULONG phase, CRequest* request) override;
    NTSTATUS OnPower(ULONG phase, CRequest* request) override;
    NTSTATUS OnSystemControl(ULONG phase, CRequest* request) override;
    void OnRequestReleased(CRequest* request) override;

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

    // For RegisterDeviceInterface: registers the device's interface of this class and enables it.
    NTSTATUS EnableInterface(const GUID& interfaceClass);
    // Forward: copy the stack location down, wait for the lower drivers, take their status.
    NTSTATUS Forward(CRequest* request);
    DEVICE_POWER_STATE DeviceStateFor(SYSTEM_POWER_STATE state) const;
    ULONG PnpState() const { return m_uPnpState; }
    DEVICE_POWER_STATE CurrentDevicePowerState() const { return m_DevicePowerState; }
    void SetDevicePowerState(DEVICE_POWER_STATE state);

    ULONG m_uPnpState = PNP_NOT_PRESENT;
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
    NTSTATUS HandleRemove(CRequest* request);
    NTSTATUS HandleDevicePower(CRequest* request);
    NTSTATUS HandleSystemPower(CRequest* request);
    void RequestWaitWake();
    void CancelWaitWake();
    void DisableInterface();
};

// The framework's system entry points (registered by CDriverObject::Initialize).
NTSTATUS DrvIrpEntry(PDEVICE_OBJECT device, PIRP irp);
void DrvStartIo(PDEVICE_OBJECT device, PIRP irp);
void DrvCancelQueued(PDEVICE_OBJECT device, PIRP irp);
void DrvCancelRequest(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DrvAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDeviceObject);
void DrvUnload(PDRIVER_OBJECT driver);
const char* DrvSystemPowerName(SYSTEM_POWER_STATE state);
const char* DrvDevicePowerName(DEVICE_POWER_STATE state);
