// DriverEntry and CDriverObject: the static objects, the worker thread, the
// driver singleton with its device list, and unload.
#include "DrvClass.h"

#include <new>

namespace {

// This holds the single driver object. Initialize sets it and the destructor clears it.
// DrvAddDevice and DrvUnload refuse calls when it is null or belongs to another driver object.
CDriverObject* g_pDriver = nullptr;
CDelayedExecution* g_pWorker = nullptr;

// The tracer lives in static storage of its own and is built by hand at entry.
alignas(CMemTrace) unsigned char g_MemTraceStorage[sizeof(CMemTrace)];
// The tracer is built by placement new into its own storage, so it exists before any DRV_NEW and
// its memory does not come from itself.
CMemTrace* g_pMemTrace = nullptr;

void ReportMemory() {
    CMemTrace::ReportAndReleaseAll();
}

void ConstructMemTrace() {
    g_pMemTrace = new (g_MemTraceStorage) CMemTrace();
    // Registering the report on the exit list makes the leak report run at unload, after the
    // static destructors.
    DrvAtExit(ReportMemory);
}

void DestroyMemTrace() {
    if (g_pMemTrace) {
        g_pMemTrace->~CMemTrace();
        g_pMemTrace = nullptr;
    }
}

// The framework's table comes first, so the tracer exists before any driver constructor can
// allocate. Only three slots exist, so at most two configured tables are used and any more are
// ignored.
void RunConstructors() {
    static const PVFV framework[] = {ConstructMemTrace};
    ROUTINE_TABLE tables[3] = {{framework, framework + 1}};
    int count = 1;
    for (int i = 0; i < g_DriverConfig.StaticTableCount && count < 3; ++i)
        tables[count++] = g_DriverConfig.StaticConstructors[i];
    DrvRunStaticConstructors(tables, count);
}

// Static destructors, then the exit list (the memory report among it), then the tracer itself.
void RunDestructors() {
    DrvRunStaticDestructors(g_DriverConfig.StaticDestructors, g_DriverConfig.StaticTableCount);
    // The tracer is destroyed only after the exit list, with the memory report in it, has run.
    DestroyMemTrace();
}

// Stop waits for the thread to leave before the object is deleted.
void StopWorker() {
    if (g_pWorker) {
        g_pWorker->Stop();
        delete g_pWorker;
        g_pWorker = nullptr;
    }
}

} // namespace

CDelayedExecution* DrvWorker() {
    return g_pWorker;
}

CDriverObject* CDriverObject::Instance() {
    return g_pDriver;
}

CDriverObject::CDriverObject() = default;

CDriverObject::~CDriverObject() {
    DrvFreeUnicodeCopy(&m_RegistryPath);
    if (g_pDriver == this)
        g_pDriver = nullptr;
}

NTSTATUS CDriverObject::Initialize(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    // A second initialization is refused. Only the listed majors are routed to DrvIrpEntry; the
    // others keep the system default.
    if (g_pDriver || m_pDriverObject) {
        DrvTrace("CDriverObject has already initialized.");
        return STATUS_DEVICE_BUSY;
    }
    g_pDriver = this;
    m_pDriverObject = driverObject;
    if (registryPath && !DrvCopyUnicodeString(&m_RegistryPath, registryPath))
        return STATUS_INSUFFICIENT_RESOURCES;
    m_Devices.Clear();
    m_uDeviceCount = 0;
    driverObject->DriverUnload = DrvUnload;
    driverObject->DriverStartIo = DrvStartIo;
    static const UCHAR kMajors[] = {IRP_MJ_CREATE, IRP_MJ_CLOSE,          IRP_MJ_READ,
                                    IRP_MJ_WRITE,  IRP_MJ_DEVICE_CONTROL, IRP_MJ_CLEANUP,
                                    IRP_MJ_POWER,  IRP_MJ_SYSTEM_CONTROL, IRP_MJ_PNP};
    for (UCHAR major : kMajors)
        driverObject->MajorFunction[major] = DrvIrpEntry;
    driverObject->DriverExtension->AddDevice = DrvAddDevice;
    return STATUS_SUCCESS;
}

NTSTATUS CDriverObject::AddDevice(PDEVICE_OBJECT physicalDeviceObject) {
    CDeviceObject* device = g_DriverConfig.CreateDevice();
    if (!device)
        return STATUS_INSUFFICIENT_RESOURCES;
    device->m_pPhysicalDeviceObject = physicalDeviceObject;
    NTSTATUS status = device->CreateAtAddDevice(this, physicalDeviceObject);
    // CreateAtAddDevice has already deleted the system device on failure, so only the C++ object
    // is left to free.
    if (!NT_SUCCESS(status))
        delete device;
    return status;
}

void CDriverObject::AddToList(CDeviceObject* device) {
    CLockGuard guard(m_DeviceLock);
    // The count and reference count change only when the list really changed. A failed append or a
    // missing value leaves both alone.
    if (m_Devices.Append(device)) {
        ++m_uDeviceCount;
        InterlockedIncrement(&m_uRefCount);
    }
}

void CDriverObject::RemoveFromList(CDeviceObject* device) {
    CLockGuard guard(m_DeviceLock);
    if (m_Devices.RemoveValue(device)) {
        --m_uDeviceCount;
        InterlockedDecrement(&m_uRefCount);
    }
}

// The head is read under the lock, but DeleteDevice runs outside it, because DeleteDevice takes
// the same lock through RemoveFromList.
void CDriverObject::Unload() {
    DrvTrace("Unloading...");
    for (;;) {
        CDeviceObject* device;
        {
            CLockGuard guard(m_DeviceLock);
            if (!m_Devices.Head())
                break;
            device = m_Devices.Head()->value;
        }
        DrvTrace("each DeviceObject::Unload() calling");
        device->DeleteDevice();
    }
    // Each device's reference is dropped by RemoveFromList, and DriverEntry drops its own. A count
    // left over is only traced.
    if (m_uRefCount != 0)
        DrvTrace("CDriverObject::m_uRefCount not equal to 0.");
}

// ---- system entry points -------------------------------------------------------------

NTSTATUS DrvIrpEntry(PDEVICE_OBJECT device, PIRP irp) {
    CDeviceObject* owner = device->DeviceExtension ? CDeviceObject::FromDeviceObject(device) : nullptr;
    if (!owner) {
        DrvTrace("Illegal OnCreate call!!");
        irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_UNSUCCESSFUL;
    }
    return owner->IrpEntry(irp);
}

NTSTATUS DrvAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDeviceObject) {
    if (!g_pDriver || g_pDriver->m_pDriverObject != driver) {
        DrvTrace("Unexpected AddDevice-routine call.");
        return STATUS_UNSUCCESSFUL;
    }
    return g_pDriver->AddDevice(physicalDeviceObject);
}

// Devices go first, then the driver object and the worker thread. Static destructors and the
// memory report come last, so leaks are counted only after all owners are gone.
void DrvUnload(PDRIVER_OBJECT driver) {
    if (!g_pDriver || g_pDriver->m_pDriverObject != driver) {
        DrvTrace("Unexpected Unload-routine call.");
        return;
    }
    g_pDriver->Unload();
    delete g_pDriver;
    StopWorker();
    RunDestructors();
}

DRIVER_ENTRY_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    // The constructors must run first, because DRV_NEW needs the tracer.
    RunConstructors();
    g_pWorker = DRV_NEW CDelayedExecution();
    if (!g_pWorker) {
        RunDestructors();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!g_pWorker->Start()) {
        delete g_pWorker;
        g_pWorker = nullptr;
        RunDestructors();
        return STATUS_UNSUCCESSFUL;
    }
    CDriverObject* driver = DRV_NEW CDriverObject();
    NTSTATUS status = driver ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    if (driver) {
        // The reference is held across Initialize and the entry hook.
        InterlockedIncrement(&driver->m_uRefCount);
        status = driver->Initialize(driverObject, registryPath);
        if (NT_SUCCESS(status) && g_DriverConfig.EntryHook)
            status = g_DriverConfig.EntryHook(driver);
        InterlockedDecrement(&driver->m_uRefCount);
    }
    if (!NT_SUCCESS(status)) {
        // Nothing may stay behind in an image that is about to be unloaded: no thread, no objects.
        DrvTrace("DriverEntry failed.");
        delete driver;
        StopWorker();
        RunDestructors();
    }
    return status;
}
