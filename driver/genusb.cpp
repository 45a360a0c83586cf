// CGenUsbDevice: start and removal of a USB function device, the requests it
// sends down the stack (descriptors, vendor requests, port status and reset),
// and opening and closing pipes for device classes.
//
// Environment: kernel mode, PASSIVE_LEVEL (every request here is waited for).
#include "GenUsb.h"

namespace {

// Both bits must be set: ResetPort compares the masked port status against this whole value, so a
// port that is connected but not enabled after a reset still counts as gone.
constexpr ULONG kPortConnectedAndEnabled = USBD_PORT_CONNECTED | USBD_PORT_ENABLED;

// DrainDelayedWork queues this as a marker on the worker. Its context is an event on the caller's
// stack, which stays valid because that caller waits for it before returning.
void SignalDrained(PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
}

} // namespace

// Pipes still claimed by an open handle outlive this: the interface destructor only drops the
// configuration's reference to each pipe.
CGenUsbDevice::~CGenUsbDevice() {
    DeleteConfiguration();
}

// ---- requests to the bus driver ------------------------------------------------------

NTSTATUS CGenUsbDevice::CallUsbd(ULONG ioControlCode, PVOID argument) {
    // With no lower device there is nothing to send the request to, so it fails before an IRP is
    // built.
    if (!m_pLowerDevice)
        return STATUS_NO_SUCH_DEVICE;
    // The event and status block live on this stack. That only works because the wait below keeps
    // this frame alive until the request has completed.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    // The TRUE makes this an internal device control request with no buffers. Its single argument
    // travels in Argument1 of the next stack location, which is set below.
    PIRP irp = IoBuildDeviceIoControlRequest(ioControlCode, m_pLowerDevice, nullptr, 0, nullptr, 0, TRUE,
                                             &done, &ioStatus);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
    NTSTATUS status = IoCallDriver(m_pLowerDevice, irp);
    // The status block is read only after a pending request has been waited for. Otherwise the
    // value IoCallDriver returned is already final.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = ioStatus.Status;
    }
    return status;
}

// Sends a vendor control request to the device. The length is both the size of the data stage and
// the capacity of the buffer; with a length of zero, no buffer is needed.
NTSTATUS CGenUsbDevice::VendorRequest(bool in, UCHAR request, USHORT value, USHORT index, PVOID buffer,
                                      ULONG length, ULONG* received) {
    // Cleared first so that every failure path reports zero bytes.
    if (received)
        *received = 0;
    // wLength is 16 bits: a longer data stage would be cut short without a word.
    if (length > 0xFFFF || (length && !buffer))
        return STATUS_INVALID_PARAMETER;
    URB urb;
    ULONG flags = USBD_SHORT_TRANSFER_OK | (in ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT);
    // A zero length passes a null buffer, so a request with no data stage sends no data.
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          flags, 0, request, value, index, length ? buffer : nullptr, nullptr, length,
                          nullptr);
    NTSTATUS status = SubmitUrb(&urb);
    // The URB can fail while the IRP succeeds; that case is reported as STATUS_UNSUCCESSFUL, so
    // callers need only check one status.
    if (NT_SUCCESS(status) && !USBD_SUCCESS(urb.UrbHeader.Status))
        status = STATUS_UNSUCCESSFUL;
    // Only IN requests report a count. For example, asking for 64 bytes while the bus reports 80
    // gives 64, and a reply of 12 bytes gives 12.
    if (NT_SUCCESS(status) && in && received) {
        ULONG count = urb.UrbControlVendorClassRequest.TransferBufferLength;
        *received = count < length ? count : length; // never more than the buffer holds
    }
    return status;
}

// A reset happens only when the port is connected but not enabled. A port that is already enabled
// returns success untouched, and a port that is not connected is reported gone without a reset.
NTSTATUS CGenUsbDevice::ResetPort() {
    ULONG portStatus = 0;
    NTSTATUS status = CallUsbd(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &portStatus);
    if (!NT_SUCCESS(status))
        return status;
    if (!(portStatus & USBD_PORT_CONNECTED))
        return STATUS_NO_SUCH_DEVICE;
    if (portStatus & USBD_PORT_ENABLED)
        return STATUS_SUCCESS;
    DrvTrace("  Resetting port...\n");
    status = CallUsbd(IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    // Cleared again so that the check below never sees the value from before the reset.
    portStatus = 0;
    status = CallUsbd(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &portStatus);
    if (!NT_SUCCESS(status))
        return status;
    return (portStatus & kPortConnectedAndEnabled) == kPortConnectedAndEnabled ? STATUS_SUCCESS
                                                                               : STATUS_NO_SUCH_DEVICE;
}

// ---- start and configuration -------------------------------------------------------------

NTSTATUS CGenUsbDevice::OnStartDevice() {
    // The device descriptor is read on every start, including a restart that keeps the
    // configuration.
    NTSTATUS status = ReadDeviceDescriptor();
    if (!NT_SUCCESS(status))
        return status;
    // A start after a stop finds the configuration kept, perhaps with pipes claimed by an open handle:
    // selecting it again would be refused as busy and leave the device unusable.
    {
        // Taken under the lock that SelectConfiguration and OpenPipe also hold, so the
        // configuration cannot change during the check.
        CLockGuard guard(m_UsbLock);
        if (m_pConfiguration)
            return STATUS_SUCCESS;
    }
    // Starts with the first configuration. The index is checked against the descriptor just read.
    return SelectConfiguration(0);
}

NTSTATUS CGenUsbDevice::ReadDeviceDescriptor() {
    DrvTrace("Getting Device-Descriptor.\n");
    USB_DEVICE_DESCRIPTOR descriptor{};
    URB urb;
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0,
                                 0, &descriptor, nullptr, sizeof descriptor, nullptr);
    NTSTATUS status = SubmitUrb(&urb);
    if (!NT_SUCCESS(status))
        return status;
    // A short reply or a wrong type leaves m_DeviceDescriptor as it was, because it is copied only
    // after these checks.
    if (urb.UrbControlDescriptorRequest.TransferBufferLength < sizeof descriptor ||
        descriptor.bDescriptorType != USB_DEVICE_DESCRIPTOR_TYPE)
        return STATUS_DEVICE_DATA_ERROR;
    m_DeviceDescriptor = descriptor;
    DrvTrace("Device Descriptor:\n");
    DrvTrace("  idVendor 0x%x\n", static_cast<ULONG_PTR>(descriptor.idVendor));
    DrvTrace("  idProduct 0x%x\n", static_cast<ULONG_PTR>(descriptor.idProduct));
    DrvTrace("  bNumConfigurations 0x%x\n", static_cast<ULONG_PTR>(descriptor.bNumConfigurations));
    return STATUS_SUCCESS;
}

// Reads the whole descriptor set of one configuration into the configuration object. The length the
// device claims is checked against what it sent before anything walks the set.
NTSTATUS CGenUsbDevice::ReadConfigurationDescriptor(UCHAR index, CUSBConfiguration* configuration) {
    DrvTrace("Getting Configuration-Descriptor(No.%d)\n", static_cast<int>(index));
    // At most two reads: the first at this size, and a second one sized to the total length the
    // device claims.
    ULONG size = GENUSB_CONFIG_FIRST_READ;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto* buffer =
            static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(CMemTrace::Allocate(size, __FILE__, __LINE__));
        if (!buffer)
            return STATUS_INSUFFICIENT_RESOURCES;
        // The old buffer is replaced before the request goes down, so the configuration always
        // owns exactly the buffer in use. On an error return it still owns it, and deleting the
        // configuration frees it.
        CMemTrace::Free(configuration->m_pDescriptor);
        configuration->m_pDescriptor = buffer;
        configuration->m_uDescriptorLength = size;
        URB urb;
        UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                                     USB_CONFIGURATION_DESCRIPTOR_TYPE, index, 0, buffer, nullptr, size,
                                     nullptr);
        NTSTATUS status = SubmitUrb(&urb);
        if (!NT_SUCCESS(status))
            return status;
        ULONG received = urb.UrbControlDescriptorRequest.TransferBufferLength;
        if (received > size || received < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
            buffer->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
            buffer->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR))
            return STATUS_DEVICE_DATA_ERROR;
        // Worked case, with a first read of 64 bytes for example. A claimed total of 32 with 32
        // received succeeds; a total of 100 triggers a second read of 100; a total of 50 with 40
        // received is a data error.
        if (buffer->wTotalLength <= received)
            return STATUS_SUCCESS;
        if (buffer->wTotalLength <= size)
            return STATUS_DEVICE_DATA_ERROR; // it claims more than it sent
        size = buffer->wTotalLength;         // longer than the first read: once more, whole
    }
    // Reached when the second read still delivered less than the total the device claimed.
    return STATUS_DEVICE_DATA_ERROR;
}

// Finds one interface (alternate setting 0) after another and checks their count against the
// configuration descriptor. *list ends with a null entry; free it with CMemTrace::Free.
NTSTATUS CGenUsbDevice::BuildInterfaceList(CUSBConfiguration* configuration,
                                           PUSBD_INTERFACE_LIST_ENTRY* list) {
    PUSB_CONFIGURATION_DESCRIPTOR descriptor = configuration->m_pDescriptor;
    ULONG wanted = descriptor->bNumInterfaces;
    auto* entries = static_cast<PUSBD_INTERFACE_LIST_ENTRY>(
        CMemTrace::Allocate((wanted + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY), __FILE__, __LINE__));
    if (!entries)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Zeroing the whole array, including the extra entry, provides the null terminator at which
    // AdoptInterfaces stops.
    RtlZeroMemory(entries, (wanted + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY));
    ULONG found = 0;
    PVOID start = descriptor;
    for (;;) {
        PUSB_INTERFACE_DESCRIPTOR interface =
            USBD_ParseConfigurationDescriptorEx(descriptor, start, -1, 0, -1, -1, -1);
        if (!interface)
            break;
        // Any interfaces beyond the declared count are counted but not stored, so the array is
        // never overrun; the count check below then rejects the set.
        if (found < wanted)
            entries[found].InterfaceDescriptor = interface;
        ++found;
        // The next search starts past this interface descriptor, or the same one would be found
        // again forever.
        start = reinterpret_cast<PUCHAR>(interface) + interface->bLength;
    }
    // A configuration declaring zero interfaces is rejected as well.
    if (found != wanted || wanted == 0) {
        CMemTrace::Free(entries);
        return STATUS_INVALID_PARAMETER;
    }
    *list = entries;
    return STATUS_SUCCESS;
}

NTSTATUS CGenUsbDevice::SelectConfiguration(UCHAR index) {
    CLockGuard guard(m_UsbLock);
    // Replacing the configuration while a handle has a pipe open is refused, because that handle
    // would lose its pipe.
    if (m_pConfiguration && m_lOpenPipes > 0)
        return STATUS_DEVICE_BUSY;
    if (index >= m_DeviceDescriptor.bNumConfigurations)
        return STATUS_INVALID_PARAMETER;
    // The old configuration is gone from here on, so any failure below leaves the device with no
    // configuration at all.
    DeleteConfiguration();

    auto* configuration = DRV_NEW CUSBConfiguration();
    if (!configuration)
        return STATUS_INSUFFICIENT_RESOURCES;
    PUSBD_INTERFACE_LIST_ENTRY list = nullptr;
    PURB urb = nullptr;
    NTSTATUS status = ReadConfigurationDescriptor(index, configuration);
    if (NT_SUCCESS(status))
        status = BuildInterfaceList(configuration, &list);
    if (NT_SUCCESS(status)) {
        // This fills each list entry's Interface pointer with information that lives inside the
        // URB.
        urb = USBD_CreateConfigurationRequestEx(configuration->m_pDescriptor, list);
        status = urb ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        OnConfigurationRequest(list);
        status = SubmitUrb(urb);
        if (NT_SUCCESS(status) && !USBD_SUCCESS(urb->UrbHeader.Status))
            status = STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status)) {
        configuration->m_hConfiguration = urb->UrbSelectConfiguration.ConfigurationHandle;
        // Must run before the URB is freed below, because the list entries point into it.
        status = AdoptInterfaces(configuration, list);
    }
    // The URB came from USBD_CreateConfigurationRequestEx, so it is returned to the pool rather
    // than to CMemTrace.
    if (urb)
        ExFreePool(urb);
    if (list)
        CMemTrace::Free(list);
    // On failure, the partly built configuration, including its descriptor buffer, is deleted
    // here.
    if (!NT_SUCCESS(status)) {
        delete configuration;
        return status;
    }
    m_pConfiguration = configuration;
    return STATUS_SUCCESS;
}

// Builds the interface groups, interfaces and pipes from what the bus driver returned.
NTSTATUS CGenUsbDevice::AdoptInterfaces(CUSBConfiguration* configuration, PUSBD_INTERFACE_LIST_ENTRY list) {
    CUSBInterfaceGroup* group = nullptr;
    for (PUSBD_INTERFACE_LIST_ENTRY entry = list; entry->InterfaceDescriptor; ++entry) {
        PUSBD_INTERFACE_INFORMATION info = entry->Interface;
        // Consecutive entries with the same interface number share one group. The group takes its
        // alternate setting from its first entry.
        if (!group || group->m_uNumber != info->InterfaceNumber) {
            group = DRV_NEW CUSBInterfaceGroup();
            // A failed Append leaves the group unowned, so it is deleted here. Groups already
            // appended are freed when the caller deletes the configuration.
            if (!group || !configuration->m_Groups.Append(group)) {
                delete group;
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            group->m_uNumber = info->InterfaceNumber;
            group->m_uAlternateSetting = info->AlternateSetting;
        }
        auto* interface = DRV_NEW CUSBInterface();
        if (!interface || !group->m_Interfaces.Append(interface)) {
            delete interface;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        interface->m_uLength = info->Length;
        interface->m_uNumber = info->InterfaceNumber;
        interface->m_uAlternateSetting = info->AlternateSetting;
        interface->m_uClass = info->Class;
        interface->m_uSubClass = info->SubClass;
        interface->m_uProtocol = info->Protocol;
        interface->m_hInterface = info->InterfaceHandle;
        interface->m_uNumberOfPipes = info->NumberOfPipes;
        for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
            auto* pipe = DRV_NEW CUSBPipeInfo(this, info->Pipes[i]);
            // A pipe that failed to append is released through its reference count rather than
            // deleted directly.
            if (!pipe || !interface->m_Pipes.Append(pipe)) {
                if (pipe)
                    pipe->ReleaseRef();
                return STATUS_INSUFFICIENT_RESOURCES;
            }
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CGenUsbDevice::Unconfigure() {
    URB urb;
    // A select configuration request without a descriptor returns the device to the unconfigured
    // state.
    UsbBuildSelectConfigurationRequest(&urb, sizeof(_URB_SELECT_CONFIGURATION), nullptr);
    return SubmitUrb(&urb);
}

// Called with m_UsbLock held, except from the destructor.
void CGenUsbDevice::DeleteConfiguration() {
    delete m_pConfiguration;
    m_pConfiguration = nullptr;
}

// ---- pipes ------------------------------------------------------------------------

NTSTATUS CGenUsbDevice::OpenPipe(UCHAR endpointAddress, CUSBPipeInfo** pipe) {
    *pipe = nullptr;
    CLockGuard guard(m_UsbLock);
    if (!m_pConfiguration)
        return STATUS_INVALID_PARAMETER_1;
    for (auto* g = m_pConfiguration->m_Groups.Head(); g; g = g->pNext) {
        for (auto* i = g->value->m_Interfaces.Head(); i; i = i->pNext) {
            // Each interface's lock is held while its pipes are scanned, alongside the device
            // lock.
            CLockGuard interfaceGuard(i->value->m_Lock);
            for (auto* p = i->value->m_Pipes.Head(); p; p = p->pNext) {
                CUSBPipeInfo* candidate = p->value;
                // Claim moves the claim count from 0 to 1 atomically, so only one handle can hold
                // each pipe. A second open of a claimed endpoint fails unless another pipe shares
                // that address.
                if (candidate->EndpointAddress() != endpointAddress || candidate->m_bClosed ||
                    !candidate->Claim())
                    continue;
                candidate->AddRef(); // the claimer's reference
                // While this count is above zero, SelectConfiguration refuses to run.
                InterlockedIncrement(&m_lOpenPipes);
                DrvTrace("Open Pipe %d.\n", static_cast<int>(endpointAddress));
                DrvTrace("   MaximumPacketSize %d.\n", static_cast<int>(candidate->MaximumPacketSize()));
                DrvTrace("   MaximumTransferSize %d.\n",
                         static_cast<int>(candidate->Info().MaximumTransferSize));
                *pipe = candidate;
                return STATUS_SUCCESS;
            }
        }
    }
    return STATUS_INVALID_PARAMETER_1;
}

NTSTATUS CGenUsbDevice::ClosePipe(CUSBPipeInfo* pipe) {
    CLockGuard guard(m_UsbLock);
    // Unclaim succeeds only from 1 to 0. A second close of the same pipe therefore fails, instead
    // of decrementing the count and dropping the reference twice.
    if (!pipe || !pipe->Unclaim())
        return STATUS_NO_SUCH_DEVICE;
    InterlockedDecrement(&m_lOpenPipes);
    pipe->ReleaseRef(); // a pipe whose configuration went is freed here
    return STATUS_SUCCESS;
}

// Abort sends nothing for an unclaimed pipe. Only the last failing status is returned, and the
// loop always visits every pipe.
NTSTATUS CGenUsbDevice::AbortAllPipes() {
    NTSTATUS last = STATUS_SUCCESS;
    CLockGuard guard(m_UsbLock);
    if (!m_pConfiguration)
        return STATUS_SUCCESS;
    for (auto* g = m_pConfiguration->m_Groups.Head(); g; g = g->pNext)
        for (auto* i = g->value->m_Interfaces.Head(); i; i = i->pNext)
            for (auto* p = i->value->m_Pipes.Head(); p; p = p->pNext) {
                NTSTATUS status = p->value->Abort();
                if (!NT_SUCCESS(status))
                    last = status;
            }
    return last;
}

// The worker runs its routines in order: once a marker queued now has run, every delayed abort
// queued before it has run too, and none of them can touch this device afterwards.
void CGenUsbDevice::DrainDelayedWork() {
    CDelayedExecution* worker = DrvWorker();
    // Without a worker, there is nothing to wait for.
    if (!worker)
        return;
    KEVENT drained;
    KeInitializeEvent(&drained, NotificationEvent, FALSE);
    // If the marker cannot be queued, the wait is skipped, since nothing would ever signal the
    // event.
    if (worker->Queue(SignalDrained, &drained))
        KeWaitForSingleObject(&drained, Executive, KernelMode, FALSE, nullptr);
}

// ---- removal --------------------------------------------------------------------------

void CGenUsbDevice::OnSurpriseRemoval() {
    // Only aborts. The configuration stays in place until OnRemove runs.
    AbortAllPipes();
}

void CGenUsbDevice::OnRemove() {
    // The order matters. Aborting completes outstanding chunks; draining runs the delayed aborts
    // that hold pipe references; and the wait lets completions still running finish before the
    // configuration goes.
    AbortAllPipes();
    DrainDelayedWork();
    CUSBPipeInfo::WaitForChunkCompletions();
    // The lock is taken only after all the waits, so none of them blocks while holding it.
    CLockGuard guard(m_UsbLock);
    // Unconfigure's status is not checked: the configuration is deleted either way.
    if (m_pConfiguration)
        Unconfigure();
    DeleteConfiguration();
}

// ---- configuration objects ------------------------------------------------------------

CUSBInterface::~CUSBInterface() {
    while (auto* node = m_Pipes.Head()) {
        // Marked closed so that OpenPipe and a delayed abort leave the pipe alone. The pipe itself
        // lives on until its claimer's reference is dropped too.
        node->value->m_bClosed = true; // a claimed pipe lives on until its claimer lets go
        node->value->ReleaseRef();
        m_Pipes.Remove(node);
    }
}

CUSBInterfaceGroup::~CUSBInterfaceGroup() {
    while (auto* node = m_Interfaces.Head()) {
        delete node->value;
        m_Interfaces.Remove(node);
    }
}

CUSBConfiguration::~CUSBConfiguration() {
    while (auto* node = m_Groups.Head()) {
        delete node->value;
        m_Groups.Remove(node);
    }
    // The descriptor buffer is freed after the groups and everything beneath them.
    CMemTrace::Free(m_pDescriptor);
}
