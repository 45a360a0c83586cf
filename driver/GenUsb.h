// The generic USB layer: turns a CWDMDeviceObject into a USB function device.
//
// At start it reads the device descriptor and selects configuration 0 with
// all its interfaces; it keeps the interfaces and their pipes, opens pipes by
// endpoint address for exclusive use, runs bulk and interrupt transfers of any
// length split into chunks that are all in flight at once, sends vendor
// control requests, resets and aborts pipes and the upstream port.
//
// Environment: kernel mode. Requests to the bus are built and waited for at
// PASSIVE_LEVEL; chunk completions run at DISPATCH_LEVEL and take spin locks only.
#pragma once

#include "DrvClass.h"
#include "genusb_ioctl.h"
#include "usbd_lib.h"

class CGenUsbDevice;
class CUSBPipeInfo;

// The first configuration-descriptor read asks for this much; a longer one is read again whole.
constexpr ULONG GENUSB_CONFIG_FIRST_READ = 521;

// Called once when a transfer ends (possibly at DISPATCH_LEVEL): the transfer status, a second
// status (the first failing block status), the bytes moved and the caller's context.
typedef void (*PUSB_TRANSFER_CALLBACK)(NTSTATUS status, NTSTATUS secondStatus, ULONG bytes, PVOID context);

// What a synchronous transfer reports.
struct USB_TRANSFER_RESULT {
    NTSTATUS Status;
    NTSTATUS SecondStatus;
    ULONG Bytes;
    KEVENT Done;
};

// ---- pipes ---------------------------------------------------------------------
// One pipe of the current configuration. Referenced by its interface, by its
// claimer and by a pending delayed abort; freed at the last reference.
class CUSBPipeInfo : public CDrvObject {
public:
    CUSBPipeInfo(CGenUsbDevice* owner, const USBD_PIPE_INFORMATION& info);

    void AddRef() { InterlockedIncrement(&m_lRefs); }
    void ReleaseRef();
    // 0 -> 1; false when someone else holds it.
    bool Claim();
    // False when it was not claimed.
    bool Unclaim();
    bool IsClaimed() const { return InterlockedCompareExchange(&m_lClaimCount, 0, 0) > 0; }

    UCHAR EndpointAddress() const { return m_Info.EndpointAddress; }
    USHORT MaximumPacketSize() const { return m_Info.MaximumPacketSize; }
    const USBD_PIPE_INFORMATION& Info() const { return m_Info; }
    bool IsIn() const { return (m_Info.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0; }
    bool IsBusy();

    // Starts a transfer of length bytes described by mdl (null or 0: one zero-length packet).
    // STATUS_PENDING: callback runs exactly once, later or already. STATUS_DEVICE_BUSY: a transfer
    // is running; nothing was started and callback is not called.
    NTSTATUS BulkOrInterrupt(bool toDevice, PMDL mdl, ULONG length, PUSB_TRANSFER_CALLBACK callback,
                             PVOID context);
    // The two halves of BulkOrInterrupt, for callers that must do something in between (pend the
    // request the transfer completes). After a successful BeginTransfer exactly one of RunTransfer or
    // AbandonTransfer follows; AbandonTransfer finishes it with STATUS_CANCELLED and no traffic.
    bool BeginTransfer(bool toDevice, PMDL mdl, ULONG length, PUSB_TRANSFER_CALLBACK callback, PVOID context);
    void RunTransfer();
    void AbandonTransfer();
    // The same for a kernel buffer (an MDL is built and freed around the transfer).
    NTSTATUS TransferBuffer(bool toDevice, PVOID buffer, ULONG length, PUSB_TRANSFER_CALLBACK callback,
                            PVOID context);
    // The request is pended and completed by the transfer with its status and byte count.
    // STATUS_DEVICE_BUSY leaves the request to the caller, untouched and not pended.
    NTSTATUS TransferRequest(bool toDevice, PMDL mdl, ULONG length, CRequest* request);
    // Synchronous forms: PASSIVE_LEVEL, no time-out.
    NTSTATUS TransferSync(bool toDevice, PMDL mdl, ULONG length, ULONG* bytes);
    NTSTATUS TransferBufferSync(bool toDevice, PVOID buffer, ULONG length, ULONG* bytes);

    NTSTATUS Reset();
    // Ends whatever is queued on the pipe; success without traffic when the pipe is not claimed.
    NTSTATUS Abort();
    // From any IRQL: aborts the running transfer from the worker thread once all its chunks are
    // submitted, unless it has ended by then. Once per transfer.
    void AbortLater();
    // PASSIVE_LEVEL: returns once no chunk completion of this driver is still running.
    static void WaitForChunkCompletions();

    bool m_bClosed = false; // its configuration is gone

private:
    struct CHUNK;
    struct DELAYED_ABORT;
    friend class CGenUsbDevice;

    ULONG ChunkSize() const;
    NTSTATUS SubmitChunk(ULONG offset, ULONG length);
    static NTSTATUS ChunkDone(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    void ChunkFinished(ULONG id, ULONG length, NTSTATUS status, USBD_STATUS usbd, ULONG bytes);
    void EndSubmission();
    void DropOutstanding();
    void Finish();
    void RecordFailure(NTSTATUS status);
    bool ScheduleAbortLocked(); // true: queue it now
    void QueueAbort(ULONG generation);
    static void RunDelayedAbort(PVOID context);
    NTSTATUS PipeRequest(USHORT function);

    LONG m_lRefs = 1;
    mutable LONG m_lClaimCount = 0;
    USBD_PIPE_INFORMATION m_Info;
    CGenUsbDevice* m_pOwner;

    // The one transfer that may run on the pipe.
    CSpinLock m_Lock;
    bool m_bBusy = false;
    ULONG m_uGeneration = 0; // counts transfers started
    ULONG m_uNextChunk = 0;
    bool m_bToDevice = false;
    PMDL m_pMdl = nullptr;
    ULONG m_uLength = 0;
    ULONG m_uSubmitted = 0;
    ULONG m_uTransferred = 0;
    LONG m_lOutstanding = 0;
    NTSTATUS m_Failure = STATUS_SUCCESS;
    NTSTATUS m_SecondStatus = STATUS_SUCCESS;
    ULONG m_uShortChunk = 0xFFFFFFFF; // id of the first chunk that ended short (IN)
    bool m_bAbortScheduled = false;
    bool m_bSubmitting = false; // chunks are still being passed down
    PUSB_TRANSFER_CALLBACK m_pCallback = nullptr;
    PVOID m_pContext = nullptr;
};

// ---- configuration -------------------------------------------------------------
// One interface (an alternate setting) with its pipes.
class CUSBInterface : public CDrvObject {
public:
    ~CUSBInterface() override;
    USHORT m_uLength = 0;
    UCHAR m_uNumber = 0;
    UCHAR m_uAlternateSetting = 0;
    UCHAR m_uClass = 0, m_uSubClass = 0, m_uProtocol = 0;
    USBD_INTERFACE_HANDLE m_hInterface = nullptr;
    ULONG m_uNumberOfPipes = 0;
    CKernelMutex m_Lock;
    CList<CUSBPipeInfo*> m_Pipes;
};

// The interfaces that share one interface number.
class CUSBInterfaceGroup : public CDrvObject {
public:
    ~CUSBInterfaceGroup() override;
    UCHAR m_uNumber = 0;
    UCHAR m_uAlternateSetting = 0;
    CList<CUSBInterface*> m_Interfaces;
};

class CUSBConfiguration : public CDrvObject {
public:
    ~CUSBConfiguration() override;
    PUSB_CONFIGURATION_DESCRIPTOR m_pDescriptor = nullptr; // the whole descriptor set
    ULONG m_uDescriptorLength = 0;                         // bytes allocated for it
    USBD_CONFIGURATION_HANDLE m_hConfiguration = nullptr;
    CKernelMutex m_Lock;
    CList<CUSBInterfaceGroup*> m_Groups;
};

// ---- the generic USB function device ---------------------------------------------
class CGenUsbDevice : public CWDMDeviceObject {
public:
    CGenUsbDevice() = default;
    ~CGenUsbDevice() override;

    // Start: device descriptor, configuration 0, every interface.
    NTSTATUS OnStartDevice() override;
    void OnSurpriseRemoval() override;
    void OnRemove() override;
    NTSTATUS OnDeviceControlBuffered(ULONG phase, CRequest* request, PVOID buffer, ULONG inputLength,
                                     ULONG outputLength) override;
    // Lets a class change the interface list before the configuration is selected.
    virtual void OnConfigurationRequest(PUSBD_INTERFACE_LIST_ENTRY) {}

    // Pipe services for device classes.
    NTSTATUS OpenPipe(UCHAR endpointAddress, CUSBPipeInfo** pipe);
    NTSTATUS ClosePipe(CUSBPipeInfo* pipe);
    // A vendor request to the device (recipient device). For device-to-host requests *received is
    // the count the device sent. Refuses lengths a setup packet cannot carry.
    NTSTATUS VendorRequest(bool in, UCHAR request, USHORT value, USHORT index, PVOID buffer, ULONG length,
                           ULONG* received);
    NTSTATUS ResetPort();
    // Aborts every claimed pipe; the last error, if any.
    NTSTATUS AbortAllPipes();
    // Waits until every delayed abort queued so far has run (PASSIVE_LEVEL).
    void DrainDelayedWork();

    // Sends an internal control request down the stack and waits for it (PASSIVE_LEVEL).
    NTSTATUS CallUsbd(ULONG ioControlCode, PVOID argument);
    NTSTATUS SubmitUrb(PURB urb) { return CallUsbd(IOCTL_INTERNAL_USB_SUBMIT_URB, urb); }

    USB_DEVICE_DESCRIPTOR m_DeviceDescriptor{};
    LONG m_lOpenPipes = 0;
    CKernelMutex m_UsbLock;
    CUSBConfiguration* m_pConfiguration = nullptr;

private:
    NTSTATUS ReadDeviceDescriptor();
    NTSTATUS SelectConfiguration(UCHAR index);
    NTSTATUS ReadConfigurationDescriptor(UCHAR index, CUSBConfiguration* configuration);
    NTSTATUS BuildInterfaceList(CUSBConfiguration* configuration, PUSBD_INTERFACE_LIST_ENTRY* list);
    NTSTATUS AdoptInterfaces(CUSBConfiguration* configuration, PUSBD_INTERFACE_LIST_ENTRY list);
    NTSTATUS Unconfigure();
    void DeleteConfiguration();
};
