// The library's only export: `q`, which makes a device object.
#include "qv70_usb_device.h"

#include <new>

namespace {
using DeviceObject = RCObject2<qv70::devlib::Qv70UsbDevice, NullStruct>;
}

extern "C" __attribute__((visibility("default"))) HRESULT q(IQv70UsbDevice** device) {
    if (!device)
        return E_POINTER;
    auto* object = new (std::nothrow) DeviceObject();
    if (!object) {
        // Success with no object would leave the caller nothing to use.
        *device = nullptr;
        return E_OUTOFMEMORY;
    }
    object->AddRef();
    *device = object;
    return S_OK;
}
