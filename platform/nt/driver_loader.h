// Loading and unloading driver modules: dlopen, DriverEntry, DriverUnload,
// and the leak report of the unloaded image.
#pragma once

#include "device_object.h"

#include <string>

struct DriverImage {
    std::string path;
    std::string name; // file name without folder and suffix
    void* module;
    uintptr_t start, end; // the image's address range
    DRIVER_OBJECT object;
    DRIVER_EXTENSION extension;
    std::u16string driverName, registryPath;
    int devices; // physical devices it serves
};

// Loads and initialises a driver; null with *status set on failure.
DriverImage* NtLoadDriverImage(const std::string& path, NTSTATUS* status);
// DriverUnload, then reports device objects, running threads and pool the image left behind, and unloads it.
void NtUnloadDriverImage(DriverImage* image);
