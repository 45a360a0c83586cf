// Device information sets of a setup class and the class installer's remove
// function (SetupAPI subset), over the installed instances kept in the system
// root's registry (Enum and Class keys, installed_drivers.h).
//
// SetupDiGetClassDevsA (setupapi.h) with a setup class and without
// DIGCF_DEVICEINTERFACE makes such a set: a snapshot of the Enum instances
// whose ClassGUID is that class, ordered by instance id; with DIGCF_PRESENT
// only those plugged in this process's kernel.  Without a system root no such
// set can be made (ERROR_INVALID_PARAMETER, as before).  A removed instance
// keeps its place in the set, so positions stay valid while a caller walks it.
#pragma once

#include "winerror.h"

#include "registry.h"
#include "setupapi.h"

using DI_FUNCTION = unsigned;

constexpr DWORD DICS_FLAG_GLOBAL = 0x00000001;
constexpr DWORD DICS_FLAG_CONFIGSPECIFIC = 0x00000002;
constexpr DWORD DIREG_DEV = 0x00000001;
constexpr DWORD DIREG_DRV = 0x00000002;

constexpr DWORD SPDRP_HARDWAREID = 0x00000001;
constexpr DWORD SPDRP_COMPATIBLEIDS = 0x00000002;
constexpr DWORD SPDRP_SERVICE = 0x00000004;
constexpr DWORD SPDRP_CLASSGUID = 0x00000008;
constexpr DWORD SPDRP_DRIVER = 0x00000009;

constexpr DI_FUNCTION DIF_REMOVE = 0x00000005;
constexpr DWORD DI_REMOVEDEVICE_GLOBAL = 0x00000001;
constexpr DWORD DI_REMOVEDEVICE_CONFIGSPECIFIC = 0x00000002;

// The USB devices' setup class.
constexpr GUID GUID_DEVCLASS_USB = {
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

struct SP_CLASSINSTALL_HEADER {
    DWORD cbSize; // sizeof(SP_CLASSINSTALL_HEADER)
    DI_FUNCTION InstallFunction;
};
using PSP_CLASSINSTALL_HEADER = SP_CLASSINSTALL_HEADER*;

struct SP_REMOVEDEVICE_PARAMS {
    SP_CLASSINSTALL_HEADER ClassInstallHeader;
    DWORD Scope; // DI_REMOVEDEVICE_GLOBAL
    DWORD HwProfile;
};

// Element number `memberIndex` of a class set; ERROR_NO_MORE_ITEMS past the
// last; ERROR_INVALID_USER_BUFFER when data->cbSize is wrong.
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO set, DWORD memberIndex, PSP_DEVINFO_DATA data);

// The device's driver key (Class\<Driver value>), global scope only.
// INVALID_HANDLE_VALUE (as an HKEY) with ERROR_KEY_DOES_NOT_EXIST when the
// device has no Driver value or the key is missing.
HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD scope, DWORD hwProfile,
                                 DWORD keyType, REGSAM desired);

// A value of the device's Enum key, as stored: SPDRP_SERVICE ("Service"),
// SPDRP_HARDWAREID, SPDRP_COMPATIBLEIDS, SPDRP_CLASSGUID, SPDRP_DRIVER.
// ERROR_INVALID_DATA when the device has none; ERROR_INSUFFICIENT_BUFFER
// with *requiredSize when it does not fit.
BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property,
                                              PDWORD regType, BYTE* buffer, DWORD size, PDWORD requiredSize);

// Parameters of the next class installer call: SP_REMOVEDEVICE_PARAMS with
// global scope for DIF_REMOVE.
BOOL WINAPI SetupDiSetClassInstallParamsA(HDEVINFO set, PSP_DEVINFO_DATA data, PSP_CLASSINSTALL_HEADER params,
                                          DWORD paramsSize);

// DIF_REMOVE: a device plugged in this process is ejected first (its driver
// gets QUERY_REMOVE and REMOVE and unloads with its last device); a veto fails
// the call with the kernel's reason (ERROR_BUSY while handles are open) and
// changes nothing.  Then its Enum key and driver key are deleted.  Services,
// driver files and INF files stay, as the system leaves them.  Other
// functions: ERROR_DI_DO_DEFAULT.
BOOL WINAPI SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA data);

namespace qv70::win32 {
// The halves of SetupDiGetClassDevsA and SetupDiDestroyDeviceInfoList for
// class sets.  OpenDeviceClassSet: INVALID_HANDLE_VALUE with the last error
// on failure.  CloseDeviceClassSet: false for a handle that is no class set.
HDEVINFO OpenDeviceClassSet(const GUID& classGuid, DWORD flags);
bool CloseDeviceClassSet(HDEVINFO set);
} // namespace qv70::win32
