// UsbBusChild: one port of the stand-in USB host controller, and the unit
// behind it.
//
// A UsbBusChild is what the PnP manager sees of a plugged unit. The USB
// function driver sends it URBs (IRP_MJ_INTERNAL_DEVICE_CONTROL); it queues
// them per pipe and runs them against the unit on its own thread, one frame
// at a time, completing each IRP exactly once at DISPATCH_LEVEL. The unit is
// reached only through its UsbUnitOps table.
//
// By default frames run back to back as fast as the unit answers, and a
// request that reaches an idle port is answered at once on the submitter's
// thread (still at DISPATCH_LEVEL, still returned pending); with
// full-speed timing a frame lasts 1 ms and carries at most 19 bulk packets of
// 64 bytes (control transfers' stages take packet slots of the frame too),
// as on a real full-speed bus. Frames then keep a fixed schedule
// (UsbFrameClock): a transfer completes when its last packet has left the
// wire, and one queued while the frame still has slots ahead goes out in them.
// Fault injection (stall, short packet, NAK, pulled cable) is for tests.
#pragma once

#include "bus_child.h"
#include "usb_frame_clock.h"
#include "usb_unit_ops.h"
#include "usb_urb.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class UsbBusChild : public BusChild {
public:
    // `owner` keeps the unit's object alive for as long as the child exists.
    UsbBusChild(UsbUnit unit, std::shared_ptr<void> owner);
    ~UsbBusChild() override;
    UsbBusChild(const UsbBusChild&) = delete;
    UsbBusChild& operator=(const UsbBusChild&) = delete;

    // "USB\VID_vvvv&PID_pppp" from the unit's device descriptor.
    std::string HardwareId() const override;
    NTSTATUS InternalDeviceControl(PDEVICE_OBJECT pdo, PIRP irp) override;
    void Unplugged() override;

    // The cable is pulled: everything queued fails with USBD_STATUS_DEVICE_GONE,
    // new requests fail at once, the port reads "not connected"; then the
    // handler (the bus's unplug) runs at PASSIVE_LEVEL on the bus thread.
    void Disconnect();
    void SetDisconnectHandler(std::function<void()> handler);

    void SetFullSpeedTiming(bool on);
    // Every request waits for the bus thread, even on an idle port with timing
    // off, so that every completion races its submitter (thread-sanitizer runs).
    void SetCompletionsOnBusThreadOnly(bool on);

    // Fault injection, on configured pipes; endpoint 0 is the default pipe.
    void InjectStall(uint8_t endpoint); // its next transfer stalls
    void InjectShortPacket(uint8_t endpoint,
                           uint32_t afterBytes);       // next IN transfer ends short after that many bytes
    void InjectNak(uint8_t endpoint, uint32_t frames); // NAK for that many frames
    void DisconnectAfterBytes(uint64_t bytes);         // pull the cable once that many data bytes moved
    // A NAK storm: once that many more data bytes have moved, every data pipe
    // NAKs, one transaction a frame, until `transactions` NAKs have gone.
    void NakDataAfterBytes(uint64_t bytes, uint32_t transactions);

    uint64_t DataBytesMoved() const { return m_bytesMoved; }
    uint64_t FrameNumber() const { return m_frame; }
    // Frames that carried data packets at full-speed timing, whatever idle
    // frames lay between them.
    uint64_t DataFrames() const { return m_dataFrames; }

private:
    struct Pipe {
        uint8_t address = 0;
        uint8_t type = 0;
        uint16_t maxPacket = 0;
        uint8_t interval = 0;
        ULONG maxTransfer = 0;
        bool halted = false;
        std::deque<PIRP> queue;
        // Injected faults.
        bool stallNext = false;
        int64_t shortAfter = -1;
        uint32_t nakFrames = 0;
    };
    struct Completion {
        PIRP irp;
        NTSTATUS status;
        USBD_STATUS usbdStatus;
    };

    enum class Queued { No, ForBus, AtOnce };

    static void CancelQueued(PDEVICE_OBJECT device, PIRP irp);
    NTSTATUS SubmitUrb(PIRP irp, PURB urb);
    Queued Enqueue(std::deque<PIRP>& queue, PIRP irp);
    bool CanAnswerAtOnce() const;
    void AnswerAtOnce(std::vector<Completion>& done);
    bool TakeCancelled(std::deque<PIRP>& queue, std::vector<Completion>& done);
    void ThreadMain();
    bool RunFrame(std::vector<Completion>& done, uint32_t* slotBudget, uint32_t* controlSlots);
    bool ControlFitsInFrame(uint32_t slotBudget) const;
    bool WorkQueued() const;
    void PlaceWire();
    void MoveWire(uint32_t slotsUsed, bool moved);
    void NoteWire(UsbFrameClock::Position start, uint32_t controlSlots, uint32_t bulkSlots, uint64_t bytes);
    bool RunControl(PIRP irp, std::vector<Completion>& done);
    bool RunData(Pipe& pipe, std::vector<Completion>& done, uint32_t* packetBudget);
    USBD_STATUS SelectConfiguration(PURB urb, std::vector<Completion>& done);
    USBD_STATUS ControlToUnit(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, PURB urb, PVOID buffer,
                              ULONG* length);
    Pipe* FindPipe(USBD_PIPE_HANDLE handle);
    Pipe* FindPipeByAddress(uint8_t address);
    void FailQueue(std::deque<PIRP>& queue, NTSTATUS status, USBD_STATUS usbd, std::vector<Completion>& done);
    void FailAll(NTSTATUS status, USBD_STATUS usbd, std::vector<Completion>& done);
    void Finish(PIRP irp, NTSTATUS status, USBD_STATUS usbd, std::vector<Completion>& done);
    static void CompleteAll(std::vector<Completion>& done);
    void CountBytes(uint64_t n);

    UsbUnit m_unit;
    std::shared_ptr<void> m_owner;
    USB_DEVICE_DESCRIPTOR m_device{};

    mutable std::mutex m_lock; // queues, pipes, state
    std::condition_variable m_wake;
    std::deque<PIRP> m_control; // default pipe, in order
    std::vector<std::unique_ptr<Pipe>> m_pipes;
    uint8_t m_configuration = 0;
    bool m_connected = true;
    bool m_stop = false;
    std::atomic<bool> m_work{false}; // set under m_lock; the idle bus thread also watches it unlocked
    bool m_fullSpeed = false;
    bool m_disconnectPending = false;
    bool m_threadDelivering = false; // the bus thread has completions still to deliver
    bool m_busThreadOnly = false;
    std::function<void()> m_disconnectHandler;
    Pipe m_defaultPipeFaults;
    uint64_t m_disconnectAfter = UINT64_MAX;
    uint64_t m_nakStormFrom = 0;
    uint32_t m_nakStormLeft = 0;
    bool NakStormRaging() const { return m_nakStormLeft > 0 && m_bytesMoved >= m_nakStormFrom; }
    std::atomic<uint64_t> m_bytesMoved{0};
    std::atomic<uint64_t> m_frame{0};
    std::atomic<uint64_t> m_dataFrames{0};
    // Full-speed timing: the frame schedule, how far the wire is taken, and
    // when work arrived at an idle port (the wire was free from its last
    // place until then).
    UsbFrameClock m_clock;
    UsbFrameClock::Position m_wire;
    bool m_queuedWhileIdle = false;
    UsbFrameClock::Clock::time_point m_idleQueuedAt;
    std::atomic<int64_t> m_completionLateNs{0};
    UsbFrameClock::Position m_lastBulkEnd; // for the wire log: where the last bulk packets ended
    bool m_bulkBefore = false; // ... and whether they came last on the wire // how late the bus thread woke
                               // for its last completions
    std::thread m_thread;
};
