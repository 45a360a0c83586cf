// A unit plugged into the stand-in bus, and a host side that talks to it
// with URBs through its physical device object, as a USB function driver does.
#pragma once

#include "pnp_manager.h"
#include "pool.h"
#include "sim_unit.h"
#include "usb_bus_child.h"
#include "usbd_lib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv70::usb::test {

struct UrbResult {
    NTSTATUS status;
    USBD_STATUS usbd;
    ULONG transferred;
};

// One URB in flight: its IRP, the event its completion sets, the IRQL and
// thread it completed on.
struct PendingUrb {
    URB urb{};
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    PIRP irp = nullptr;
    NTSTATUS dispatched = STATUS_PENDING;
};

class UsbTestHost {
public:
    explicit UsbTestHost(std::shared_ptr<UsbBusChild> child) : m_child(std::move(child)) {
        NtPlugDevice(m_child, &m_id); // no driver serves the unit here: the PDO is all we need
        m_pdo = NtPhysicalDeviceObject(m_id);
    }
    // A device plugged by someone else (the bus); not unplugged at the end.
    explicit UsbTestHost(PDEVICE_OBJECT pdo) : m_pdo(pdo), m_owned(false) {}
    ~UsbTestHost() {
        if (m_owned)
            NtUnplugDevice(m_id);
    }

    PDEVICE_OBJECT Pdo() const { return m_pdo; }
    NtDeviceId Id() const { return m_id; }

    // Sends the URB; returns at once (the URB may still be pending).
    std::unique_ptr<PendingUrb> Start(const URB& urb, ULONG code = IOCTL_INTERNAL_USB_SUBMIT_URB,
                                      PVOID argument = nullptr) {
        auto p = std::make_unique<PendingUrb>();
        p->urb = urb;
        KeInitializeEvent(&p->event, NotificationEvent, FALSE);
        p->irp =
            IoBuildDeviceIoControlRequest(code, m_pdo, nullptr, 0, nullptr, 0, TRUE, &p->event, &p->iosb);
        IoGetNextIrpStackLocation(p->irp)->Parameters.Others.Argument1 = argument ? argument : &p->urb;
        p->dispatched = IoCallDriver(m_pdo, p->irp);
        return p;
    }
    static UrbResult Wait(PendingUrb& p) {
        if (p.dispatched == STATUS_PENDING)
            KeWaitForSingleObject(&p.event, Executive, KernelMode, FALSE, nullptr);
        return {p.iosb.Status, p.urb.UrbHeader.Status, p.urb.UrbBulkOrInterruptTransfer.TransferBufferLength};
    }
    static bool Done(PendingUrb& p) {
        return KeReadStateEvent(&p.event) != 0 || p.dispatched != STATUS_PENDING;
    }
    UrbResult Submit(const URB& urb, URB* out = nullptr) {
        auto p = Start(urb);
        const UrbResult r = Wait(*p);
        if (out)
            *out = p->urb;
        return r;
    }

    UrbResult GetDescriptor(UCHAR type, UCHAR index, void* buffer, ULONG length) {
        URB urb;
        UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, index, 0, buffer,
                                     nullptr, length, nullptr);
        URB out;
        UrbResult r = Submit(urb, &out);
        r.transferred = out.UrbControlDescriptorRequest.TransferBufferLength;
        return r;
    }
    UrbResult Vendor(bool in, UCHAR request, USHORT value, USHORT index, void* buffer, ULONG length) {
        URB urb;
        UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              (in ? USBD_TRANSFER_DIRECTION_IN : 0) | USBD_SHORT_TRANSFER_OK, 0, request,
                              value, index, buffer, nullptr, length, nullptr);
        URB out;
        UrbResult r = Submit(urb, &out);
        r.transferred = out.UrbControlVendorClassRequest.TransferBufferLength;
        return r;
    }
    uint16_t VendorWord(UCHAR request, USHORT value = 0, USHORT index = 0) {
        uint8_t w[2] = {0xFF, 0xFF};
        Vendor(true, request, value, index, w, 2);
        return uint16_t(w[0] | w[1] << 8);
    }

    // Reads the descriptors and selects configuration 1 with its interface, asking for transfers of
    // up to maximumTransfer bytes a pipe (0: the preset size).
    NTSTATUS Configure(ULONG maximumTransfer = 64 * 1024) {
        std::vector<uint8_t> config(521);
        if (!NT_SUCCESS(GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, config.data(), 521).status))
            return STATUS_UNSUCCESSFUL;
        m_config = config;
        auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_config.data());
        USBD_INTERFACE_LIST_ENTRY list[2] = {};
        list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(cd, cd, -1, 0, -1, -1, -1);
        PURB select = USBD_CreateConfigurationRequestEx(cd, list);
        if (select && maximumTransfer)
            for (ULONG i = 0; i < list[0].Interface->NumberOfPipes; ++i)
                list[0].Interface->Pipes[i].MaximumTransferSize = maximumTransfer;
        auto p = StartRaw(select); // larger than URB: sent as it is
        const UrbResult r = Wait(*p);
        if (NT_SUCCESS(r.status))
            for (ULONG i = 0; i < list[0].Interface->NumberOfPipes; ++i)
                m_pipes[list[0].Interface->Pipes[i].EndpointAddress] = list[0].Interface->Pipes[i];
        ExFreePool(select);
        return r.status;
    }
    std::unique_ptr<PendingUrb> StartRaw(PURB urb) {
        return Start(URB{}, IOCTL_INTERNAL_USB_SUBMIT_URB, urb);
    }

    const USBD_PIPE_INFORMATION& Pipe(uint8_t address) { return m_pipes.at(address); }

    URB BulkUrb(uint8_t address, void* buffer, ULONG length) {
        URB urb;
        const bool in = address & 0x80;
        UsbBuildInterruptOrBulkTransferRequest(
            &urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), Pipe(address).PipeHandle, buffer, nullptr, length,
            (in ? USBD_TRANSFER_DIRECTION_IN : 0) | USBD_SHORT_TRANSFER_OK, nullptr);
        return urb;
    }
    UrbResult Bulk(uint8_t address, void* buffer, ULONG length) {
        return Submit(BulkUrb(address, buffer, length));
    }
    UrbResult PipeRequest(USHORT function, uint8_t address) {
        URB urb{};
        urb.UrbHeader.Function = function;
        urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
        urb.UrbPipeRequest.PipeHandle = Pipe(address).PipeHandle;
        return Submit(urb);
    }

private:
    std::shared_ptr<UsbBusChild> m_child;
    NtDeviceId m_id = 0;
    PDEVICE_OBJECT m_pdo = nullptr;
    bool m_owned = true;
    std::vector<uint8_t> m_config;
    std::map<uint8_t, USBD_PIPE_INFORMATION> m_pipes;
};

} // namespace qv70::usb::test
