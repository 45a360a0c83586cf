// Power states, the device capabilities record and the power manager's calls.
#pragma once

#include "nt_types.h"

struct DEVICE_OBJECT;
struct IRP;

// These values also index DEVICE_CAPABILITIES::DeviceState, whose seven entries cover 0 through
// PowerSystemShutdown.
enum SYSTEM_POWER_STATE {
    PowerSystemUnspecified = 0,
    PowerSystemWorking = 1,
    PowerSystemSleeping1 = 2,
    PowerSystemSleeping2 = 3,
    PowerSystemSleeping3 = 4,
    PowerSystemHibernate = 5,
    PowerSystemShutdown = 6,
    PowerSystemMaximum = 7,
};

// D0 is 1, so a zeroed record reads PowerDeviceUnspecified, the value NtRecordedDevicePowerState
// returns for a device never set.
enum DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
    PowerDeviceMaximum = 5,
};

// The valid member depends on the POWER_STATE_TYPE or the minor function: PoRequestPowerIrp reads
// SystemState only for WAIT_WAKE.
union POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
};

enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 };

enum POWER_ACTION {
    PowerActionNone = 0,
    PowerActionReserved,
    PowerActionSleep,
    PowerActionHibernate,
    PowerActionShutdown,
    PowerActionShutdownReset,
    PowerActionShutdownOff,
    PowerActionWarmEject,
};

// The nineteen one-bit flags plus 13 reserved bits fill one ULONG. Adding 2+2 for Size and
// Version, 4 for the bits, 8 for Address and UINumber, 28 for DeviceState, 8 for the wake fields
// and 12 for the latencies gives the 64 bytes asserted below.
struct DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    ULONG DeviceD1 : 1;
    ULONG DeviceD2 : 1;
    ULONG LockSupported : 1;
    ULONG EjectSupported : 1;
    ULONG Removable : 1;
    ULONG DockDevice : 1;
    ULONG UniqueID : 1;
    ULONG SilentInstall : 1;
    ULONG RawDeviceOK : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG WakeFromD0 : 1;
    ULONG WakeFromD1 : 1;
    ULONG WakeFromD2 : 1;
    ULONG WakeFromD3 : 1;
    ULONG HardwareDisabled : 1;
    ULONG NonDynamic : 1;
    ULONG WarmEjectSupported : 1;
    ULONG NoDisplayInUI : 1;
    ULONG Reserved1 : 1;
    ULONG Reserved : 13;
    ULONG Address;
    ULONG UINumber;
    // Indexed by SYSTEM_POWER_STATE: the device state used in each system state.
    DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];
    SYSTEM_POWER_STATE SystemWake;
    DEVICE_POWER_STATE DeviceWake;
    ULONG D1Latency;
    ULONG D2Latency;
    ULONG D3Latency;
};
typedef DEVICE_CAPABILITIES* PDEVICE_CAPABILITIES;
static_assert(sizeof(DEVICE_CAPABILITIES) == 64, "the system's capabilities record is 64 bytes");

// PowerRequestReachedTop calls it with the physical device object passed to PoRequestPowerIrp, not
// the top of the stack.
typedef void (*PREQUEST_POWER_COMPLETE)(DEVICE_OBJECT* deviceObject, UCHAR minorFunction,
                                        POWER_STATE powerState, PVOID context, IO_STATUS_BLOCK* ioStatus);

NTSTATUS PoCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp);
void PoStartNextPowerIrp(IRP* irp);
// Sends a device power IRP to the top of the stack of the physical device object;
// completionFunction runs when it completes (possibly at DISPATCH_LEVEL).
NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                           PREQUEST_POWER_COMPLETE completionFunction, PVOID context, IRP** irp);
POWER_STATE PoSetPowerState(DEVICE_OBJECT* deviceObject, POWER_STATE_TYPE type, POWER_STATE state);
PULONG PoRegisterDeviceForIdleDetection(DEVICE_OBJECT* deviceObject, ULONG conservationIdleTime,
                                        ULONG performanceIdleTime, DEVICE_POWER_STATE state);

// The device power state last recorded with PoSetPowerState (PowerDeviceUnspecified if never).
DEVICE_POWER_STATE NtRecordedDevicePowerState(DEVICE_OBJECT* deviceObject);
