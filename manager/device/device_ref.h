// DeviceRef: the holder every device operation takes as a local object.
//
//   DeviceRef device;
//   if (!device->Open(app.m_deviceIndex)) ...   // slots 3 to 23, unchanged
//
// It holds the library's shared object (loading the library when no load has
// succeeded yet) or, without a library, the inert DummyDevice; never null.
// Its destruction closes the unit's handle and releases the object on every
// path, exceptions included.
#pragma once

#include "iqv70usbdevice.h"

namespace qv70 {

class DeviceRef {
public:
    DeviceRef();
    ~DeviceRef();
    DeviceRef(const DeviceRef&) = delete;
    DeviceRef& operator=(const DeviceRef&) = delete;

    IQv70UsbDevice* operator->() const { return m_device; }
    IQv70UsbDevice& operator*() const { return *m_device; }
    IQv70UsbDevice* Get() const { return m_device; }
    // True when no library is bound and the inert object answers.
    bool IsDummy() const;

private:
    IQv70UsbDevice* m_device;
};

} // namespace qv70
