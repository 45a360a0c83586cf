#include "device_ref.h"

#include "device_library.h"
#include "dummy_device.h"

#include <cassert>
#include <thread>

namespace qv70 {

namespace {

// Device operations belong to one thread (the user-interface thread): the
// shared reference and the object's one handle are not locked.
[[maybe_unused]] bool OnDeviceThread() {
    static const std::thread::id s_deviceThread = std::this_thread::get_id();
    return std::this_thread::get_id() == s_deviceThread;
}

IQv70UsbDevice& BoundDevice() {
    if (!SharedDevice())
        LoadDeviceLibrary(); // retried by every holder until it succeeds
    IQv70UsbDevice* shared = SharedDevice();
    return shared ? *shared : TheDummyDevice();
}

} // namespace

DeviceRef::DeviceRef() : m_device(&BoundDevice()) {
    assert(OnDeviceThread());
    m_device->AddRef();
}

DeviceRef::~DeviceRef() {
    m_device->Close();
    m_device->Release();
}

bool DeviceRef::IsDummy() const {
    return m_device == &TheDummyDevice();
}

} // namespace qv70
