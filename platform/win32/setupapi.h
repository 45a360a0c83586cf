// Device discovery of the user-mode platform: the device information sets of
// a device interface class and the details (the path) of each interface.
//
// The stand-in answers from the stand-in kernel's registered device
// interfaces (present ones only: an interface disappears with its device),
// in the order the devices arrived.  A set is a snapshot taken when it is
// made; later arrivals and removals show in the next set.  Sets of a setup
// class (no DIGCF_DEVICEINTERFACE) hold installed instances: device_installer.h.
#pragma once

#include "guiddef.h"
#include "win32_types.h"

#include <cstddef>

using HDEVINFO = void*;
using HWND = struct HWND__*;
using PCSTR = const char*;
using PDWORD = DWORD*;
using ULONG_PTR = std::uintptr_t;

constexpr DWORD DIGCF_DEFAULT = 0x00000001;
constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;
constexpr DWORD DIGCF_PROFILE = 0x00000008;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;

constexpr DWORD SPINT_ACTIVE = 0x00000001;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize; // sizeof(SP_DEVICE_INTERFACE_DATA)
    GUID InterfaceClassGuid;
    DWORD Flags; // SPINT_ACTIVE
    ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

// Variable length: DevicePath runs on to its terminator.  cbSize holds the
// size of the fixed part, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A), never
// the offset of DevicePath.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    CHAR DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_A = SP_DEVICE_INTERFACE_DETAIL_DATA_A*;

// A new set of the interfaces of *classGuid (flags with DIGCF_DEVICEINTERFACE),
// or of a setup class's instances (device_installer.h); enumerator and parent must be null, else
// INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER.  When the stand-in
// kernel could not plug its units the set is simply empty.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags);

// Interface number `memberIndex` (0-based) of the set.  deviceInfoData must
// be null.  ERROR_NO_MORE_ITEMS past the last one; ERROR_INVALID_USER_BUFFER
// when interfaceData->cbSize is wrong; ERROR_INVALID_HANDLE for a bad set.
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfoData, const GUID* classGuid,
                                        DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA interfaceData);

// The interface's path.  *requiredSize (when given) receives the bytes the
// detail record needs.  detail null with size 0: FALSE with
// ERROR_INSUFFICIENT_BUFFER (the sizing call).  Too small a size:
// ERROR_INSUFFICIENT_BUFFER; a detail whose cbSize is not the size of the
// fixed part: ERROR_INVALID_USER_BUFFER.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                             PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfoData);

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set);
