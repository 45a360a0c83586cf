// Driver modules: loaded by path with dlopen, initialised through their
// exported DriverEntry, unloaded when their last device is gone.
#include "driver_loader.h"

#include "pool.h"
#include "system_thread.h"
#include "verifier.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>

namespace {

// Default for every major function the driver leaves unset: completes the IRP with
// STATUS_INVALID_DEVICE_REQUEST and no data.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Points into text without copying, so the string must outlive the view. Lengths are in bytes,
// with no room for a terminator.
UNICODE_STRING View(std::u16string& text) {
    UNICODE_STRING s;
    s.Buffer = text.data();
    s.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    s.MaximumLength = s.Length;
    return s;
}

// Drops the folder and everything from the first dot. For example, /lib/x/usbfoo.sys.so gives
// usbfoo.
std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The loaded segments of the module whose load address is base.
struct RangeSearch {
    uintptr_t base;
    uintptr_t start, end;
};

// Callback for dl_iterate_phdr. Other modules return 0 to keep the walk going; the module with the
// wanted load address spreads start and end over its PT_LOAD segments and returns 1 to stop.
int FindRange(struct dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<RangeSearch*>(data);
    if (info->dlpi_addr != search->base)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        uintptr_t from = info->dlpi_addr + header.p_vaddr;
        uintptr_t to = from + header.p_memsz;
        // A start of 0 means no segment has been seen yet.
        if (!search->start || from < search->start)
            search->start = from;
        if (to > search->end)
            search->end = to;
    }
    return 1;
}

void ReportLeftDevices(DriverImage* image) {
    for (PDEVICE_OBJECT device = image->object.DeviceObject; device; device = device->NextDevice)
        NtVerifierReport(VerifierRule::DeviceObjectLeak, "%s left device object %p", image->name.c_str(),
                         static_cast<void*>(device));
}

} // namespace

DriverImage* NtLoadDriverImage(const std::string& path, NTSTATUS* status) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "qv70 kernel: cannot load driver %s: %s\n", path.c_str(), dlerror());
        *status = STATUS_DLL_NOT_FOUND;
        return nullptr;
    }
    // Without an exported DriverEntry the module is closed again and no image is created.
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(module, "DriverEntry"));
    if (!entry) {
        dlclose(module);
        *status = STATUS_PROCEDURE_NOT_FOUND;
        return nullptr;
    }
    auto* image = new DriverImage{};
    image->path = path;
    image->name = BaseName(path);
    image->module = module;
    struct link_map* map = nullptr;
    // The link map's load address picks this module out of the dl_iterate_phdr walk.
    dlinfo(module, RTLD_DI_LINKMAP, &map);
    RangeSearch search{map ? map->l_addr : 0, 0, 0};
    dl_iterate_phdr(FindRange, &search);
    image->start = search.start;
    image->end = search.end;
    // Registered before DriverEntry runs. Every path that deletes the image unregisters it.
    NtPoolRegisterModule(image, image->start, image->end);

    image->driverName = u"\\Driver\\" + Widen(image->name);
    image->registryPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + Widen(image->name);
    DRIVER_OBJECT& object = image->object;
    object.Type = IO_TYPE_DRIVER;
    object.Size = sizeof(DRIVER_OBJECT);
    object.DriverExtension = &image->extension;
    // The views point into strings owned by the image, so they stay valid as long as the driver
    // object does.
    object.DriverName = View(image->driverName);
    object.DriverStart = reinterpret_cast<PVOID>(image->start);
    object.DriverSize = static_cast<ULONG>(image->end - image->start);
    object.DriverInit = entry;
    image->extension.DriverObject = &object;
    image->extension.ServiceKeyName = View(image->driverName);
    for (auto& dispatch : object.MajorFunction)
        dispatch = InvalidDeviceRequest;

    UNICODE_STRING registryPath = View(image->registryPath);
    *status = entry(&object, &registryPath);
    // DriverEntry must return at PASSIVE_LEVEL. A mismatch is reported, but loading goes on.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        NtVerifierReport(VerifierRule::IrqlLowerToHigher, "DriverEntry of %s returned at IRQL %u",
                         image->name.c_str(), KeGetCurrentIrql());
    if (!NT_SUCCESS(*status)) {
        // A failed DriverEntry is not unloaded through DriverUnload; what it left is a leak.
        ReportLeftDevices(image);
        NtPoolReleaseLeaks(image, image->name.c_str());
        NtPoolUnregisterModule(image);
        dlclose(module);
        delete image;
        return nullptr;
    }
    return image;
}

// Runs DriverUnload, then reports device objects still linked, system threads inside the image's
// range and pool left behind. If any thread still runs inside the image, the module stays mapped.
void NtUnloadDriverImage(DriverImage* image) {
    if (image->object.DriverUnload)
        image->object.DriverUnload(&image->object);
    ReportLeftDevices(image);
    LONG threads = NtSystemThreadsRunningIn(image->start, image->end);
    if (threads)
        NtVerifierReport(VerifierRule::ThreadRunningAtUnload,
                         "%s unloads with %d system thread(s) still running", image->name.c_str(),
                         static_cast<int>(threads));
    NtPoolReleaseLeaks(image, image->name.c_str());
    NtPoolUnregisterModule(image);
    // A thread still running in the image must not lose its code under it.
    if (!threads)
        dlclose(image->module);
    delete image;
}
