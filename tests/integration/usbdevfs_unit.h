// A unit on a pretend USB device node: an umockdev testbed holding one USB
// device with the unit's descriptors, and an ioctl handler that answers the
// usbdevfs requests libusb makes (submit, reap, discard, control, claim,
// reset ...) by running a simulated unit's firmware.
//
// The testbed lives in this process; programs started with PreloadPrefix()
// in front of their command line see the device through umockdev's preload
// and talk to it over the testbed's socket, served by umockdev's own thread.
#pragma once

#include "sim_unit.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace qv70::test {

// How the device misbehaves.
struct UsbdevfsFaults {
    bool stallEverything = false;                    // every transfer and control request stalls
    std::optional<uint64_t> pullAfterBulkBytes;      // the cable goes after this many bulk bytes
    std::optional<uint32_t> pullAfterControls;       // ... or after this many control requests
    std::optional<std::vector<uint8_t>> descriptors; // other descriptors than the unit's
    bool udevSeesThePull = false; // the pulled device also leaves the testbed (a removal uevent)
};

class UsbdevfsUnit {
public:
    UsbdevfsUnit(std::shared_ptr<unitsim::SimUnit> unit, UsbdevfsFaults faults = {});
    ~UsbdevfsUnit();

    // "UMOCKDEV_DIR=... LD_PRELOAD=... " for a shell command line.
    std::string PreloadPrefix() const;
    const std::string& DeviceNode() const { return m_node; }
    // The device node as a user without the udev rule finds it: root's only.
    // Returns the command prefix that runs a program as such a user.
    std::string DenyAccess() const;
    bool Pulled() const { return m_pulled; }

    // The cable out: the device is pulled and leaves the testbed, and udev's
    // listeners hear of it.
    void Remove();
    // The cable back in: the same unit, freshly enumerated, on the same node.
    void Add();

    // The unit's device descriptor followed by its configuration block.
    static std::vector<uint8_t> UnitDescriptors();

private:
    struct Urb;
    static int HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    bool Handle(UMockdevIoctlClient* client);
    bool IsStale(UMockdevIoctlClient* client);
    bool Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    bool Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    bool Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    bool Control(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    bool SetConfiguration(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    bool ClearHalt(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    bool Run(Urb& urb); // true when the URB is done
    bool RunControl(Urb& urb);
    UsbHandshake AnswerControl(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                               uint16_t* transferred);
    bool RunBulk(Urb& urb);
    void Pull();
    void Enumerate();
    void CountControl();
    void AddToTestbed();
    void AttachToNode();
    void AnnounceRemoval();

    std::shared_ptr<unitsim::SimUnit> m_unit;
    UsbdevfsFaults m_faults;
    UMockdevTestbed* m_testbed = nullptr;
    UMockdevIoctlBase* m_handler = nullptr;
    std::string m_root; // the testbed's folder
    std::string m_node;
    std::string m_sysPath;
    std::mutex m_lock;
    std::deque<std::unique_ptr<Urb>> m_flying;
    std::deque<std::unique_ptr<Urb>> m_done;
    uint64_t m_bulkBytes = 0;
    uint32_t m_controls = 0;
    unsigned m_generation = 0; // how often the device came back
    std::map<UMockdevIoctlClient*, unsigned> m_clientGenerations;
    std::atomic<bool> m_pulled{false};
    bool m_removalAnnounced = false;
};

} // namespace qv70::test
