// USBD library routines: walking a configuration descriptor and building the
// select-configuration request from it.
#include "usbd_lib.h"

#include "pool.h"

namespace {

constexpr ULONG kUsbdPoolTag = 0x44425355; // 'USBD'

const UCHAR* DescriptorEnd(PUSB_CONFIGURATION_DESCRIPTOR config) {
    return reinterpret_cast<const UCHAR*>(config) + config->wTotalLength;
}

} // namespace

// Assumes startPosition lies inside descriptorBuffer.
PVOID USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                            LONG descriptorType) {
    auto* p = static_cast<UCHAR*>(startPosition);
    UCHAR* const end = static_cast<UCHAR*>(descriptorBuffer) + totalLength;
    // Each descriptor starts with its length; a zero or overlong one ends the walk.
    while (p + 2 <= end && p[0] >= 2 && p + p[0] <= end) {
        if (p[1] == descriptorType)
            return p;
        p += p[0];
    }
    return nullptr;
}

PUSB_INTERFACE_DESCRIPTOR
USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                    PVOID startPosition, LONG interfaceNumber, LONG alternateSetting,
                                    LONG interfaceClass, LONG interfaceSubClass, LONG interfaceProtocol) {
    // The LONG wildcard -1 can never equal a UCHAR value of 0 to 255, so it is tested first.
    const auto matches = [](LONG wanted, UCHAR value) { return wanted == -1 || wanted == value; };
    PVOID at = startPosition;
    for (;;) {
        auto* d = static_cast<PUSB_INTERFACE_DESCRIPTOR>(
            USBD_ParseDescriptors(configurationDescriptor, configurationDescriptor->wTotalLength, at,
                                  USB_INTERFACE_DESCRIPTOR_TYPE));
        if (!d)
            return nullptr;
        // Interface descriptors shorter than the structure are skipped rather than having their
        // fields read past their length.
        if (d->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR) && matches(interfaceNumber, d->bInterfaceNumber) &&
            matches(alternateSetting, d->bAlternateSetting) && matches(interfaceClass, d->bInterfaceClass) &&
            matches(interfaceSubClass, d->bInterfaceSubClass) &&
            matches(interfaceProtocol, d->bInterfaceProtocol))
            return d;
        // Resumes the search just past this descriptor; bLength is at least 2 here, so the loop
        // always advances.
        at = reinterpret_cast<UCHAR*>(d) + d->bLength;
    }
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList) {
    // The first pass checks each listed descriptor against this end and sums the sizes; nothing is
    // allocated until the whole list passes.
    const auto* end = DescriptorEnd(configurationDescriptor);
    size_t interfacesBytes = 0;
    for (PUSBD_INTERFACE_LIST_ENTRY e = interfaceList; e->InterfaceDescriptor; ++e) {
        const auto* d = reinterpret_cast<const UCHAR*>(e->InterfaceDescriptor);
        if (d < reinterpret_cast<const UCHAR*>(configurationDescriptor) ||
            d + sizeof(USB_INTERFACE_DESCRIPTOR) > end)
            return nullptr;
        const ULONG pipes = e->InterfaceDescriptor->bNumEndpoints;
        // An interface with no endpoints still takes the size of one pipe entry, so the second
        // pass sizes it the same way and the offsets agree.
        interfacesBytes += GET_USBD_INTERFACE_SIZE(pipes ? pipes : 1);
    }
    const size_t size = offsetof(_URB_SELECT_CONFIGURATION, Interface) + interfacesBytes;
    // The total must fit the USHORT header length it is cast to below; an empty list yields just
    // the fixed part of the request.
    if (size > 0xFFFF)
        return nullptr;
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, kUsbdPoolTag));
    if (!urb)
        return nullptr;
    // This zeroes the whole block, so pipe fields not set below start as zero.
    UsbBuildSelectConfigurationRequest(urb, USHORT(size), configurationDescriptor);
    auto* at = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
    // Lays the interface records end to end in list order, each entry's Interface pointing into
    // the URB that the caller owns.
    for (PUSBD_INTERFACE_LIST_ENTRY e = interfaceList; e->InterfaceDescriptor; ++e) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
        const ULONG pipes = e->InterfaceDescriptor->bNumEndpoints;
        info->Length = USHORT(GET_USBD_INTERFACE_SIZE(pipes ? pipes : 1));
        info->InterfaceNumber = e->InterfaceDescriptor->bInterfaceNumber;
        info->AlternateSetting = e->InterfaceDescriptor->bAlternateSetting;
        info->NumberOfPipes = pipes;
        for (ULONG i = 0; i < pipes; ++i) {
            info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
            info->Pipes[i].PipeFlags = 0;
        }
        e->Interface = info;
        at += info->Length;
    }
    return urb;
}
