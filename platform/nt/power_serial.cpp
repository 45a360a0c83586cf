// Which power IRP each device object holds active, and the verifier's checks on the order of
// delivery, PoStartNextPowerIrp and completion.
#include "power_serial.h"

#include "irp.h"
#include "verifier.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// One entry for each device and power type whose serialised IRP has not yet called
// PoStartNextPowerIrp.
struct ActivePowerIrp {
    PDEVICE_OBJECT device;
    POWER_STATE_TYPE type;
    PIRP irp;
};

// The mutex guards active, and every read or change of active takes it.
struct PowerSerial {
    std::mutex lock;
    std::vector<ActivePowerIrp> active;
};

// Never destroyed: the kernel shuts down from an exit handler, after static destructors may have run.
PowerSerial& Serial() {
    static auto* serial = new PowerSerial;
    return *serial;
}

// Indexed by POWER_STATE_TYPE: system is 0 and device is 1.
constexpr const char* kTypeNames[] = {"system", "device"};

// Only SET_POWER and QUERY_POWER are tracked, so WAIT_WAKE and other power minors are never
// recorded or reported.
bool IsSerialised(PIO_STACK_LOCATION stack) {
    return stack->MajorFunction == IRP_MJ_POWER &&
           (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER);
}

} // namespace

// When another IRP of the same type is already active on this device, the new one is reported and
// not recorded, so it cannot later be flagged at PoStartNextPowerIrp or when it leaves.
void NtPowerIrpDelivered(PDEVICE_OBJECT deviceObject, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (!IsSerialised(stack))
        return;
    const POWER_STATE_TYPE type = stack->Parameters.Power.Type;
    PowerSerial& serial = Serial();
    std::unique_lock guard(serial.lock);
    for (const ActivePowerIrp& a : serial.active) {
        if (a.device == deviceObject && a.type == type && a.irp != irp) {
            guard.unlock();
            NtVerifierReport(VerifierRule::PowerIrpNotSerialised,
                             "%s power IRP %p reached device %p while IRP %p is active there",
                             kTypeNames[type & 1], static_cast<void*>(irp), static_cast<void*>(deviceObject),
                             static_cast<void*>(a.irp));
            return;
        }
    }
    serial.active.push_back({deviceObject, type, irp});
}

// Finding an entry here means the device let the IRP go without releasing it. The entry is removed
// so that later IRPs are not blamed, then it is reported. No entry means the IRP was released
// properly, or was never tracked.
void NtPowerIrpLeaves(PDEVICE_OBJECT deviceObject, PIRP irp) {
    PowerSerial& serial = Serial();
    {
        std::lock_guard guard(serial.lock);
        auto held = std::find_if(serial.active.begin(), serial.active.end(), [&](const ActivePowerIrp& a) {
            return a.irp == irp && a.device == deviceObject;
        });
        if (held == serial.active.end())
            return;
        serial.active.erase(held);
    }
    NtVerifierReport(VerifierRule::PowerIrpNotSerialised,
                     "power IRP %p completed past device %p, which never called PoStartNextPowerIrp",
                     static_cast<void*>(irp), static_cast<void*>(deviceObject));
}

// Releases the entry of the device at the IRP's current stack location. A miss is reported only
// for a serialised minor, because other minors are never recorded.
void PoStartNextPowerIrp(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PowerSerial& serial = Serial();
    {
        std::lock_guard guard(serial.lock);
        auto found = std::find_if(serial.active.begin(), serial.active.end(), [&](const ActivePowerIrp& a) {
            return a.irp == irp && a.device == stack->DeviceObject;
        });
        if (found != serial.active.end()) {
            serial.active.erase(found);
            return;
        }
    }
    if (IsSerialised(stack))
        NtVerifierReport(VerifierRule::PowerIrpNotSerialised,
                         "PoStartNextPowerIrp for IRP %p, which device %p no longer holds (called twice?)",
                         static_cast<void*>(irp), static_cast<void*>(stack->DeviceObject));
}
