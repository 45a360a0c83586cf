// The USB driver interface of the stand-in kernel: USB request blocks (URBs),
// their function codes and status codes, pipe and interface information, and
// the internal control codes a USB function driver sends to its bus.
// Declared with the platform's names from what the drivers need.
#pragma once

#include "ioctl.h"
#include "mdl.h"
#include "nt_types.h"
#include "usb_descriptors.h"

// Pointer names the URB structures use for the descriptors of usb_descriptors.h; those are packed
// to one byte, so such a pointer may address a descriptor at any offset inside a configuration's
// byte stream.
typedef USB_DEVICE_DESCRIPTOR* PUSB_DEVICE_DESCRIPTOR;
typedef USB_CONFIGURATION_DESCRIPTOR* PUSB_CONFIGURATION_DESCRIPTOR;
typedef USB_INTERFACE_DESCRIPTOR* PUSB_INTERFACE_DESCRIPTOR;
typedef USB_ENDPOINT_DESCRIPTOR* PUSB_ENDPOINT_DESCRIPTOR;

// Internal device control codes (IRP_MJ_INTERNAL_DEVICE_CONTROL), argument 1
// in Parameters.Others.Argument1.
#define FILE_DEVICE_USB FILE_DEVICE_UNKNOWN
// CTL_CODE packs device type, function number (0, 1 and 4 here), method and access into one ULONG,
// so the three requests differ only in their function number.
#define IOCTL_INTERNAL_USB_SUBMIT_URB CTL_CODE(FILE_DEVICE_USB, 0, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_INTERNAL_USB_RESET_PORT CTL_CODE(FILE_DEVICE_USB, 1, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_INTERNAL_USB_GET_PORT_STATUS CTL_CODE(FILE_DEVICE_USB, 4, METHOD_NEITHER, FILE_ANY_ACCESS)

// Port status bits (IOCTL_INTERNAL_USB_GET_PORT_STATUS, a ULONG).
#define USBD_PORT_ENABLED 0x00000001
// Single bits of one ULONG: a port can report both at once, and 0 means neither enabled nor
// connected.
#define USBD_PORT_CONNECTED 0x00000002

// URB functions.
#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
// Each code goes in Hdr.Function and tells which member of the URB union is valid; the numbering
// has gaps, so the codes are not a dense range to index by.
#define URB_FUNCTION_SELECT_INTERFACE 0x0001
#define URB_FUNCTION_ABORT_PIPE 0x0002
#define URB_FUNCTION_GET_CURRENT_FRAME_NUMBER 0x0007
#define URB_FUNCTION_CONTROL_TRANSFER 0x0008
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER 0x0009
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_GET_STATUS_FROM_DEVICE 0x0013
#define URB_FUNCTION_GET_STATUS_FROM_ENDPOINT 0x0015
#define URB_FUNCTION_VENDOR_DEVICE 0x0017
#define URB_FUNCTION_VENDOR_INTERFACE 0x0018
#define URB_FUNCTION_VENDOR_ENDPOINT 0x0019
#define URB_FUNCTION_CLASS_DEVICE 0x001A
#define URB_FUNCTION_CLASS_INTERFACE 0x001B
#define URB_FUNCTION_CLASS_ENDPOINT 0x001C
#define URB_FUNCTION_RESET_PIPE 0x001E
// Both names give 0x001E, so a handler cannot tell which of them the driver used.
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL URB_FUNCTION_RESET_PIPE
#define URB_FUNCTION_GET_CONFIGURATION 0x0026

// Transfer flags.
#define USBD_TRANSFER_DIRECTION_OUT 0x00000000
// Direction is bit 0 of TransferFlags: OUT is that bit clear (value 0), so it is tested as the
// absence of IN, never with a mask of its own.
#define USBD_TRANSFER_DIRECTION_IN 0x00000001
// Bit 1 and bit 3, independent of direction; the default-pipe bit goes with a null PipeHandle.
#define USBD_SHORT_TRANSFER_OK 0x00000002
#define USBD_DEFAULT_PIPE_TRANSFER 0x00000008

// USBD status codes (the URB header's own status).
typedef LONG USBD_STATUS;
// Success is a sign test on the signed LONG: 0x40000000 and 0x00010000 pass, while 0xC0000004 or
// 0x80000200, with bit 31 set, become negative and fail.
#define USBD_SUCCESS(status) ((USBD_STATUS)(status) >= 0)
#define USBD_STATUS_SUCCESS ((USBD_STATUS)0x00000000L)
#define USBD_STATUS_PENDING ((USBD_STATUS)0x40000000L)
#define USBD_STATUS_CANCELED ((USBD_STATUS)0x00010000L)
#define USBD_STATUS_STALL_PID ((USBD_STATUS)0xC0000004L)
#define USBD_STATUS_DEV_NOT_RESPONDING ((USBD_STATUS)0xC0000005L)
#define USBD_STATUS_DATA_OVERRUN ((USBD_STATUS)0xC0000008L)
#define USBD_STATUS_ENDPOINT_HALTED ((USBD_STATUS)0xC0000030L)
#define USBD_STATUS_INVALID_URB_FUNCTION ((USBD_STATUS)0x80000200L)
#define USBD_STATUS_INVALID_PARAMETER ((USBD_STATUS)0x80000300L)
#define USBD_STATUS_ERROR_BUSY ((USBD_STATUS)0x80000400L)
#define USBD_STATUS_INVALID_PIPE_HANDLE ((USBD_STATUS)0x80000600L)
#define USBD_STATUS_DEVICE_GONE ((USBD_STATUS)0xC0007000L)

// Opaque to the driver, which only passes back what the bus filled in at configuration; the bus
// finds the pipe from this value.
typedef PVOID USBD_PIPE_HANDLE;
typedef PVOID USBD_CONFIGURATION_HANDLE;
typedef PVOID USBD_INTERFACE_HANDLE;

// The values equal USB_ENDPOINT_TYPE_CONTROL through USB_ENDPOINT_TYPE_INTERRUPT, so bits 0-1 of
// an endpoint's bmAttributes convert straight to a pipe type.
enum USBD_PIPE_TYPE {
    UsbdPipeTypeControl = 0,
    UsbdPipeTypeIsochronous = 1,
    UsbdPipeTypeBulk = 2,
    UsbdPipeTypeInterrupt = 3,
};

// Set by the bus at configuration; MaximumTransferSize is the size the bus
// splits nothing below (the driver splits its transfers by it).
#define USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE 0x1000

// One entry for each pipe of an interface; PipeHandle is the value later transfer and pipe URBs
// name.
struct USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};
typedef USBD_PIPE_INFORMATION* PUSBD_PIPE_INFORMATION;

// Pipes[1] is a variable-length tail: NumberOfPipes entries follow back to back, and Length counts
// them all.
struct USBD_INTERFACE_INFORMATION {
    USHORT Length; // this structure with all its pipes
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
};
typedef USBD_INTERFACE_INFORMATION* PUSBD_INTERFACE_INFORMATION;

// The base structure already holds Pipes[0], so only the rest are added: 3 endpoints give
// sizeof(USBD_INTERFACE_INFORMATION) plus 2 × sizeof(USBD_PIPE_INFORMATION).
#define GET_USBD_INTERFACE_SIZE(numEndpoints)                                                                \
    (sizeof(USBD_INTERFACE_INFORMATION) + sizeof(USBD_PIPE_INFORMATION) * ((numEndpoints)-1))

// Every union member begins with this header, so Function can be read through UrbHeader before the
// valid member is known.
struct _URB_HEADER {
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

struct _URB_HCD_AREA {
    PVOID Reserved8[8];
};

// Further interfaces follow this one in the same allocation; each one's Length gives the step to
// the next.
struct _URB_SELECT_CONFIGURATION {
    _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor; // null: unconfigure
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface; // the first of the interfaces, back to back
};

struct _URB_PIPE_REQUEST {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

struct _URB_FRAME_NUMBER {
    _URB_HEADER Hdr;
    ULONG FrameNumber;
};

// The 8 bytes match USB_DEFAULT_PIPE_SETUP_PACKET, whose size is asserted to be 8, so they can be
// copied into one unchanged.
struct _URB_CONTROL_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle; // null with USBD_DEFAULT_PIPE_TRANSFER
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct URB* UrbLink;
    _URB_HCD_AREA hca;
    UCHAR SetupPacket[8];
};

// When TransferBufferMDL is set it gives the buffer; when the transfer ends TransferBufferLength
// holds the bytes moved, possibly fewer than asked.
struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength; // in: asked; out: transferred
    PVOID TransferBuffer;       // used when TransferBufferMDL is null
    PMDL TransferBufferMDL;
    struct URB* UrbLink;
    _URB_HCD_AREA hca;
};

// Index and DescriptorType are the low and high bytes of the GET_DESCRIPTOR wValue, and LanguageId
// is its wIndex.
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct URB* UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

struct _URB_CONTROL_GET_STATUS_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct URB* UrbLink;
    _URB_HCD_AREA hca;
    UCHAR Reserved1[4];
    USHORT Index; // endpoint address for GET_STATUS_FROM_ENDPOINT
    USHORT Reserved2;
};

// Request, Value and Index become bRequest, wValue and wIndex; the type and recipient bits come
// from the function code (vendor or class; device, interface or endpoint), and the direction from
// TransferFlags.
struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct URB* UrbLink;
    _URB_HCD_AREA hca;
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

// GET_CONFIGURATION answers with one byte, the current configuration value, or 0 when
// unconfigured.
struct _URB_CONTROL_GET_CONFIGURATION_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct URB* UrbLink;
    _URB_HCD_AREA hca;
    UCHAR Reserved1[8];
};

// All members share one storage area, so a URB is as large as its largest member and only the one
// Hdr.Function names may be read.
struct URB {
    union {
        _URB_HEADER UrbHeader;
        _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
        _URB_PIPE_REQUEST UrbPipeRequest;
        _URB_FRAME_NUMBER UrbGetCurrentFrameNumber;
        _URB_CONTROL_TRANSFER UrbControlTransfer;
        _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
        _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
        _URB_CONTROL_GET_STATUS_REQUEST UrbControlGetStatusRequest;
        _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
        _URB_CONTROL_GET_CONFIGURATION_REQUEST UrbControlGetConfigurationRequest;
    };
};
typedef URB* PURB;

// Size of a select-configuration URB for the given interface informations.
#define GET_SELECT_CONFIGURATION_REQUEST_SIZE(totalInterfaces, totalPipes)                                   \
    (sizeof(_URB_SELECT_CONFIGURATION) + ((totalInterfaces)-1) * sizeof(USBD_INTERFACE_INFORMATION) +        \
     ((totalPipes) - (totalInterfaces)) * sizeof(USBD_PIPE_INFORMATION))
