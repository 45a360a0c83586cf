// UsbBusChild, a port of the stand-in USB host controller: URB queues per
// pipe, the bus thread that runs them frame by frame against the unit, and
// completion at DISPATCH_LEVEL.
#include "usb_bus_child.h"

#include "brief_spin.h"
#include "irp.h"
#include "irql.h"
#include "usb_wire_log.h"
#include "usbd_lib.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kDefaultPipe = 0;

thread_local int t_answerDepth = 0; // completions a submit on this thread is delivering, nested

// How a USBD status reaches the IRP.
struct UsbdToNt {
    USBD_STATUS usbd;
    NTSTATUS status;
};
constexpr UsbdToNt kUsbdToNt[] = {
    {USBD_STATUS_SUCCESS, STATUS_SUCCESS},
    {USBD_STATUS_CANCELED, STATUS_CANCELLED},
    {USBD_STATUS_DEVICE_GONE, STATUS_NO_SUCH_DEVICE},
    {USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
    {USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER},
    {USBD_STATUS_INVALID_URB_FUNCTION, STATUS_INVALID_PARAMETER},
    {USBD_STATUS_ERROR_BUSY, STATUS_DEVICE_BUSY},
};

NTSTATUS StatusFor(USBD_STATUS usbd) {
    for (const UsbdToNt& m : kUsbdToNt)
        if (m.usbd == usbd)
            return m.status;
    return STATUS_UNSUCCESSFUL; // stalls, halted pipes, babble
}

PURB UrbOf(PIRP irp) {
    return static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
}

PVOID BufferOf(PMDL mdl, PVOID buffer, ULONG length) {
    return mdl ? MmStandInTransferAddress(mdl, length, "USB bus") : buffer;
}

// Bytes already moved for a data transfer that spans frames, kept in the
// IRP's driver context while the bus owns it.
ULONG_PTR Progress(PIRP irp) {
    return reinterpret_cast<ULONG_PTR>(irp->Tail.Overlay.DriverContext[1]);
}
void SetProgress(PIRP irp, ULONG_PTR bytes) {
    irp->Tail.Overlay.DriverContext[1] = reinterpret_cast<PVOID>(bytes);
}

bool IsControlFunction(USHORT f) {
    switch (f) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
    case URB_FUNCTION_CONTROL_TRANSFER:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
    case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
    case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_RESET_PIPE:
    case URB_FUNCTION_GET_CONFIGURATION:
        return true;
    default:
        return false;
    }
}

// bmRequestType bits of the vendor and class URB functions.
uint8_t RequestTypeOf(USHORT function) {
    switch (function) {
    case URB_FUNCTION_VENDOR_DEVICE:
        return USB_TYPE_VENDOR | USB_RECIPIENT_DEVICE;
    case URB_FUNCTION_VENDOR_INTERFACE:
        return USB_TYPE_VENDOR | USB_RECIPIENT_INTERFACE;
    case URB_FUNCTION_VENDOR_ENDPOINT:
        return USB_TYPE_VENDOR | USB_RECIPIENT_ENDPOINT;
    case URB_FUNCTION_CLASS_DEVICE:
        return USB_TYPE_CLASS | USB_RECIPIENT_DEVICE;
    case URB_FUNCTION_CLASS_INTERFACE:
        return USB_TYPE_CLASS | USB_RECIPIENT_INTERFACE;
    default:
        return USB_TYPE_CLASS | USB_RECIPIENT_ENDPOINT;
    }
}

// Packet slots a control transfer takes on the wire: its setup stage, one
// per 64-byte packet of its data stage, its status stage.
uint32_t ControlSlots(PURB urb) {
    constexpr uint32_t kSetupAndStatus = 2;
    constexpr uint32_t kControlPacket = 64;
    const USHORT f = urb->UrbHeader.Function;
    if (f == URB_FUNCTION_SELECT_CONFIGURATION || f == URB_FUNCTION_RESET_PIPE)
        return kSetupAndStatus;
    const ULONG length = urb->UrbControlTransfer.TransferBufferLength;
    return kSetupAndStatus + uint32_t((uint64_t(length) + kControlPacket - 1) / kControlPacket);
}

void CompleteNow(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

} // namespace

UsbBusChild::UsbBusChild(UsbUnit unit, std::shared_ptr<void> owner)
    : m_unit(unit), m_owner(std::move(owner)) {
    USB_DEFAULT_PIPE_SETUP_PACKET setup{USB_DIR_IN, USB_REQUEST_GET_DESCRIPTOR,
                                        USB_DEVICE_DESCRIPTOR_TYPE << 8, 0, sizeof(m_device)};
    uint16_t n = 0;
    m_unit.ops->Control(m_unit.context, setup, reinterpret_cast<uint8_t*>(&m_device), &n);
    m_thread = std::thread([this] { ThreadMain(); });
}

UsbBusChild::~UsbBusChild() {
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join(); // the bus never lets go of a port from the port's own thread

    std::vector<Completion> done;
    {
        std::lock_guard guard(m_lock);
        FailAll(STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE, done);
    }
    CompleteAll(done);
}

std::string UsbBusChild::HardwareId() const {
    char id[32];
    std::snprintf(id, sizeof(id), "USB\\VID_%04X&PID_%04X", m_device.idVendor, m_device.idProduct);
    return id;
}

// ---- submission --------------------------------------------------------

NTSTATUS UsbBusChild::InternalDeviceControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB: {
        PURB urb = UrbOf(irp);
        if (!urb) {
            CompleteNow(irp, STATUS_INVALID_PARAMETER);
            return STATUS_INVALID_PARAMETER;
        }
        return SubmitUrb(irp, urb);
    }
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
        auto* portStatus = static_cast<PULONG>(stack->Parameters.Others.Argument1);
        NTSTATUS status = STATUS_INVALID_PARAMETER;
        if (portStatus) {
            std::lock_guard guard(m_lock);
            *portStatus = m_connected ? USBD_PORT_CONNECTED | USBD_PORT_ENABLED : 0;
            status = STATUS_SUCCESS;
        }
        CompleteNow(irp, status);
        return status;
    }
    case IOCTL_INTERNAL_USB_RESET_PORT: {
        // A port reset returns the unit to its default state; the bus then
        // restores its configuration, as a hub driver does, and whatever was
        // queued on the data pipes is lost.
        std::vector<Completion> done;
        NTSTATUS status = STATUS_SUCCESS;
        {
            std::lock_guard guard(m_lock);
            if (!m_connected) {
                status = STATUS_NO_SUCH_DEVICE;
            } else {
                m_unit.ops->BusReset(m_unit.context);
                if (m_configuration) {
                    USB_DEFAULT_PIPE_SETUP_PACKET setup{0, USB_REQUEST_SET_CONFIGURATION, m_configuration, 0,
                                                        0};
                    uint16_t n = 0;
                    uint8_t none = 0;
                    m_unit.ops->Control(m_unit.context, setup, &none, &n);
                }
                for (auto& pipe : m_pipes) {
                    FailQueue(pipe->queue, STATUS_CANCELLED, USBD_STATUS_CANCELED, done);
                    pipe->halted = false;
                }
            }
        }
        CompleteAll(done);
        CompleteNow(irp, status);
        return status;
    }
    default:
        CompleteNow(irp, STATUS_NOT_SUPPORTED);
        return STATUS_NOT_SUPPORTED;
    }
}

NTSTATUS UsbBusChild::SubmitUrb(PIRP irp, PURB urb) {
    std::vector<Completion> done;
    NTSTATUS result = STATUS_PENDING;
    USBD_STATUS refused = USBD_STATUS_SUCCESS;
    Queued queued = Queued::No;
    bool wakeBus = false;
    {
        std::lock_guard guard(m_lock);
        const USHORT function = urb->UrbHeader.Function;
        Pipe* pipe = nullptr;
        if (!m_connected) {
            refused = USBD_STATUS_DEVICE_GONE;
        } else if (function == URB_FUNCTION_ABORT_PIPE) {
            // Host-side only: whatever is queued on the pipe ends now.
            pipe = FindPipe(urb->UrbPipeRequest.PipeHandle);
            if (pipe)
                FailQueue(pipe->queue, STATUS_CANCELLED, USBD_STATUS_CANCELED, done);
            refused = pipe ? USBD_STATUS_SUCCESS : USBD_STATUS_INVALID_PIPE_HANDLE;
            result = StatusFor(refused);
        } else if (function == URB_FUNCTION_GET_CURRENT_FRAME_NUMBER) {
            urb->UrbGetCurrentFrameNumber.FrameNumber = ULONG(m_frame.load());
            result = STATUS_SUCCESS;
        } else if (function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
            const auto& t = urb->UrbBulkOrInterruptTransfer;
            pipe = FindPipe(t.PipeHandle);
            const bool in = t.TransferFlags & USBD_TRANSFER_DIRECTION_IN;
            if (!pipe)
                refused = USBD_STATUS_INVALID_PIPE_HANDLE;
            else if (in != bool(pipe->address & USB_ENDPOINT_DIRECTION_MASK) ||
                     (pipe->maxTransfer && t.TransferBufferLength > pipe->maxTransfer) ||
                     (t.TransferBufferLength &&
                      !BufferOf(t.TransferBufferMDL, t.TransferBuffer, t.TransferBufferLength)))
                refused = USBD_STATUS_INVALID_PARAMETER;
            else if (pipe->halted)
                refused = USBD_STATUS_ENDPOINT_HALTED;
            else
                queued = Enqueue(pipe->queue, irp);
        } else if (IsControlFunction(function)) {
            queued = Enqueue(m_control, irp);
        } else {
            refused = USBD_STATUS_INVALID_URB_FUNCTION;
        }
        if (result == STATUS_PENDING && refused != USBD_STATUS_SUCCESS)
            result = StatusFor(refused);
        urb->UrbHeader.Status = result == STATUS_PENDING ? USBD_STATUS_PENDING : refused;
        if (queued == Queued::AtOnce)
            AnswerAtOnce(done);
        wakeBus = queued == Queued::ForBus || (queued == Queued::AtOnce && (m_work || m_disconnectPending));
    }
    if (wakeBus)
        m_wake.notify_one(); // after the lock is free: the bus thread wakes into an unlocked queue
    ++t_answerDepth;
    CompleteAll(done);
    --t_answerDepth;
    if (result != STATUS_PENDING)
        CompleteNow(irp, result);
    return result;
}

// Called with m_lock held, before the request is queued. An idle port with
// timing off answers at once, on the submitter's thread, as a host controller
// does whose completion interrupt comes before IoCallDriver has returned: the
// IRP is still returned pending, and its completion routine has already run.
// Handing it to the bus thread would cost two wake-ups (the bus thread's, then
// the submitter's) for no difference the unit or the driver may rely on.
// Nothing may overtake what the bus thread holds or is still delivering.
bool UsbBusChild::CanAnswerAtOnce() const {
    constexpr int kDeepestAnswer = 4; // completions that submit again go to the bus thread beyond this
    return !m_busThreadOnly && !m_fullSpeed && m_connected && !m_work && !m_disconnectPending &&
           !m_threadDelivering && t_answerDepth < kDeepestAnswer && !WorkQueued();
}

// Called with m_lock held: the pass over the port the bus thread would make
// with timing off. What did not finish (a NAK) is left to the bus thread.
void UsbBusChild::AnswerAtOnce(std::vector<Completion>& done) {
    uint32_t budget = UINT32_MAX;
    uint32_t controlSlots = 0;
    RunFrame(done, &budget, &controlSlots);
    ++m_frame;
    m_work = WorkQueued();
}

// Called with m_lock held. The IRP stays cancelable while it waits.
UsbBusChild::Queued UsbBusChild::Enqueue(std::deque<PIRP>& queue, PIRP irp) {
    irp->Tail.Overlay.DriverContext[0] = this;
    SetProgress(irp, 0);
    IoMarkIrpPending(irp);
    const bool atOnce = CanAnswerAtOnce();
    if (m_fullSpeed && !m_queuedWhileIdle && !WorkQueued()) {
        m_queuedWhileIdle = true;
        m_idleQueuedAt = UsbFrameClock::Clock::now();
    }
    queue.push_back(irp);
    IoSetCancelRoutine(irp, CancelQueued);
    // Cancelled before the routine was set: whoever runs it ends it (TakeCancelled).
    if (atOnce)
        return Queued::AtOnce;
    m_work = true;
    return Queued::ForBus;
}

// The head IRP was cancelled. If its cancel routine has not run (the cancel
// came before the routine was set), the bus owns it and ends it here; else
// the routine is about to take it out. True when the queue moved.
bool UsbBusChild::TakeCancelled(std::deque<PIRP>& queue, std::vector<Completion>& done) {
    PIRP irp = queue.front();
    if (IoSetCancelRoutine(irp, nullptr) == nullptr)
        return false;
    queue.pop_front();
    PURB urb = UrbOf(irp);
    if (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER)
        urb->UrbBulkOrInterruptTransfer.TransferBufferLength = ULONG(Progress(irp));
    Finish(irp, STATUS_CANCELLED, USBD_STATUS_CANCELED, done);
    return true;
}

void UsbBusChild::CancelQueued(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* self = static_cast<UsbBusChild*>(irp->Tail.Overlay.DriverContext[0]);
    {
        std::lock_guard guard(self->m_lock);
        const auto drop = [irp](std::deque<PIRP>& q) {
            q.erase(std::remove(q.begin(), q.end(), irp), q.end());
        };
        drop(self->m_control);
        for (auto& pipe : self->m_pipes)
            drop(pipe->queue);
        self->m_work = true; // what waited behind it may go now
    }
    self->m_wake.notify_one();
    PURB urb = UrbOf(irp);
    urb->UrbHeader.Status = USBD_STATUS_CANCELED;
    if (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER)
        urb->UrbBulkOrInterruptTransfer.TransferBufferLength = ULONG(Progress(irp));
    irp->IoStatus.Information = 0;
    CompleteNow(irp, STATUS_CANCELLED);
}

// ---- the bus thread ----------------------------------------------------

void UsbBusChild::ThreadMain() {
    std::vector<Completion> done; // kept across frames: CompleteAll empties it, the capacity stays
    for (;;) {
        std::function<void()> handler;
        UsbFrameClock::Clock::time_point wireFree{};
        {
            std::unique_lock lock(m_lock);
            m_threadDelivering = false;
            const bool busy = m_work || m_disconnectPending;
            if (!busy && !m_stop) {
                // A driver waiting for one request usually sends the next within
                // microseconds: catch it without a sleep and a wake-up.
                lock.unlock();
                nt_spin::SpinBriefly([this] { return m_work.load(std::memory_order_acquire); });
                lock.lock();
            }
            m_wake.wait(lock, [this] { return m_stop || m_work || m_disconnectPending; });
            if (m_stop)
                return;
            if (m_disconnectPending) {
                m_disconnectPending = false;
                handler = m_disconnectHandler;
            }
            if (m_work) {
                m_work = false;
                uint32_t budget = UINT32_MAX;
                if (m_fullSpeed) {
                    PlaceWire();
                    budget = UsbFrameClock::kSlotsPerFrame - m_wire.slot;
                }
                const uint32_t before = budget;
                const UsbFrameClock::Position start = m_wire;
                const uint64_t bytesBefore = m_bytesMoved;
                uint32_t controlSlots = 0;
                const bool moved = RunFrame(done, &budget, &controlSlots);
                if (moved)
                    m_work = true; // keep running frames while anything moves
                if (m_fullSpeed) {
                    if (m_bytesMoved != bytesBefore)
                        ++m_dataFrames; // a full-speed pass runs within one frame
                    MoveWire(before - budget, moved);
                    wireFree = m_clock.TimeOf(m_wire);
                    if (usb_wire_log::Enabled())
                        NoteWire(start, controlSlots, before - budget - controlSlots,
                                 m_bytesMoved - bytesBefore);
                } else {
                    ++m_frame;
                }
            }
            // Until these are delivered, nothing may overtake them on the submitter's thread.
            m_threadDelivering = !done.empty() || handler;
        }
        // A transfer is done when its last packet has left the wire; the
        // wire's schedule is fixed, so a late wake-up is made up by the next
        // frames rather than lost.
        if (wireFree > UsbFrameClock::Clock::now())
            std::this_thread::sleep_until(wireFree);
        if (wireFree != UsbFrameClock::Clock::time_point{} && !done.empty())
            m_completionLateNs = (UsbFrameClock::Clock::now() - wireFree).count();
        CompleteAll(done);
        if (handler)
            handler();
    }
}

// Called with m_lock held, at full-speed timing, before a frame runs. Work
// that reached an idle port starts at the first slot after it arrived; work
// that waited behind the wire follows it without a gap. A wire far behind
// the clock (the thread was stopped in a debugger or starved) restarts at
// the clock rather than bursting.
void UsbBusChild::PlaceWire() {
    constexpr uint64_t kMostFramesBehind = 50;
    const auto now = UsbFrameClock::Clock::now();
    UsbFrameClock::Position earliest = m_wire;
    if (m_queuedWhileIdle) {
        // The host answered a completion that this thread delivered late
        // (it overslept): its answer counts from when the completion was due.
        m_queuedWhileIdle = false;
        earliest = m_clock.FirstSlotAt(m_idleQueuedAt - std::chrono::nanoseconds(m_completionLateNs.load()));
    }
    const UsbFrameClock::Position clock = m_clock.FirstSlotAt(now);
    if (clock.frame > m_wire.frame + kMostFramesBehind)
        earliest = std::max(earliest, clock, [](auto& a, auto& b) { return a < b; });
    if (m_wire < earliest) {
        m_frame += earliest.frame - m_wire.frame;
        m_wire = earliest;
    }
}

// Called with m_lock held after a frame ran from m_wire with `slotsUsed`
// of its slots. What still waits (a second control transfer, a NAKed
// pipe) cannot use the rest of this frame: it goes on in the next.
void UsbBusChild::MoveWire(uint32_t slotsUsed, bool moved) {
    UsbFrameClock::Position next = UsbFrameClock::Advance(m_wire, slotsUsed);
    if (moved && next.slot != 0 && WorkQueued())
        next = UsbFrameClock::NextFrame(next);
    m_frame += next.frame - m_wire.frame;
    m_wire = next;
}

// Called with m_lock held: what a frame (or the rest of one) from `start`
// carried, for the wire log.
void UsbBusChild::NoteWire(UsbFrameClock::Position start, uint32_t controlSlots, uint32_t bulkSlots,
                           uint64_t bytes) {
    if (controlSlots) {
        usb_wire_log::NoteControl(m_clock.TimeOf(start),
                                  m_clock.TimeOf(UsbFrameClock::Advance(start, controlSlots)));
        m_bulkBefore = false;
    }
    if (bulkSlots) {
        const UsbFrameClock::Position from = UsbFrameClock::Advance(start, controlSlots);
        const UsbFrameClock::Position to = UsbFrameClock::Advance(from, bulkSlots);
        const uint64_t empty = m_bulkBefore ? UsbFrameClock::SlotsBetween(m_lastBulkEnd, from) : 0;
        usb_wire_log::NoteBulk(m_clock.TimeOf(from), m_clock.TimeOf(to), bytes, bulkSlots, empty);
        m_lastBulkEnd = to;
        m_bulkBefore = true;
    }
}

bool UsbBusChild::WorkQueued() const {
    if (!m_control.empty())
        return true;
    for (const auto& pipe : m_pipes)
        if (!pipe->queue.empty())
            return true;
    return false;
}

// At full-speed timing a control transfer goes in a frame only when all its
// stages (setup, data packets, status) fit in the slots left; a frame that
// has just begun takes any.
bool UsbBusChild::ControlFitsInFrame(uint32_t slotBudget) const {
    if (slotBudget >= UsbFrameClock::kSlotsPerFrame)
        return true;
    return ControlSlots(UrbOf(m_control.front())) <= slotBudget;
}

// One frame, or what is left of it: the control transfers waiting on the
// default pipe, then the data pipes, within *slotBudget bulk packet slots.
// Returns whether anything moved (or an injected NAK counted down).
bool UsbBusChild::RunFrame(std::vector<Completion>& done, uint32_t* slotBudget, uint32_t* controlSlots) {
    bool progress = false;
    while (!m_control.empty() && m_connected) {
        if (m_fullSpeed && !ControlFitsInFrame(*slotBudget)) {
            progress = true; // it goes in the next frame: the frames must go on
            break;
        }
        if (m_defaultPipeFaults.nakFrames > 0)
            progress = true; // an injected NAK uses up a frame
        const uint32_t slots = m_fullSpeed ? ControlSlots(UrbOf(m_control.front())) : 0;
        if (!RunControl(m_control.front(), done))
            break;
        progress = true;
        if (m_fullSpeed) {
            *controlSlots += std::min(*slotBudget, slots);
            *slotBudget -= std::min(*slotBudget, slots);
        }
    }
    for (size_t i = 0; i < m_pipes.size() && m_connected; ++i) {
        Pipe& pipe = *m_pipes[i];
        while (!pipe.queue.empty() && *slotBudget > 0) {
            if (pipe.nakFrames > 0 || NakStormRaging())
                progress = true; // an injected NAK uses up a frame
            const uint32_t before = *slotBudget;
            const size_t queued = pipe.queue.size();
            const bool finished = RunData(pipe, done, slotBudget);
            if (finished || *slotBudget != before || pipe.queue.size() != queued)
                progress = true;
            if (!finished)
                break;
        }
    }
    if (!m_connected)
        FailAll(STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE, done);
    return progress;
}

// Runs the control transfer at the head of the default pipe; false when the
// unit is not ready for it yet.
bool UsbBusChild::RunControl(PIRP irp, std::vector<Completion>& done) {
    if (irp->Cancel)
        return TakeCancelled(m_control, done);
    PURB urb = UrbOf(irp);
    USBD_STATUS usbd = USBD_STATUS_SUCCESS;
    const USHORT function = urb->UrbHeader.Function;
    if (m_defaultPipeFaults.nakFrames > 0) {
        --m_defaultPipeFaults.nakFrames;
        return false;
    }
    if (m_defaultPipeFaults.stallNext && function != URB_FUNCTION_SELECT_CONFIGURATION) {
        m_defaultPipeFaults.stallNext = false;
        usbd = USBD_STATUS_STALL_PID;
    } else if (function == URB_FUNCTION_SELECT_CONFIGURATION) {
        usbd = SelectConfiguration(urb, done);
    } else if (function == URB_FUNCTION_RESET_PIPE) {
        Pipe* pipe = FindPipe(urb->UrbPipeRequest.PipeHandle);
        if (!pipe) {
            usbd = USBD_STATUS_INVALID_PIPE_HANDLE;
        } else {
            USB_DEFAULT_PIPE_SETUP_PACKET setup{USB_RECIPIENT_ENDPOINT, USB_REQUEST_CLEAR_FEATURE,
                                                USB_FEATURE_ENDPOINT_STALL, pipe->address, 0};
            ULONG length = 0;
            usbd = ControlToUnit(setup, urb, nullptr, &length);
            pipe->halted = false;
        }
    } else {
        // Every other function is one request on the default pipe with a data stage.
        auto& t = urb->UrbControlTransfer; // the common transfer fields share their places
        ULONG length = t.TransferBufferLength;
        PVOID buffer = length ? BufferOf(t.TransferBufferMDL, t.TransferBuffer, length) : nullptr;
        USB_DEFAULT_PIPE_SETUP_PACKET setup{};
        switch (function) {
        case URB_FUNCTION_CONTROL_TRANSFER:
            std::memcpy(&setup, t.SetupPacket, sizeof(setup));
            break;
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
            const auto& d = urb->UrbControlDescriptorRequest;
            setup = {USB_DIR_IN, USB_REQUEST_GET_DESCRIPTOR, uint16_t(d.DescriptorType << 8 | d.Index),
                     d.LanguageId, uint16_t(length)};
            break;
        }
        case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
        case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT: {
            const bool endpoint = function == URB_FUNCTION_GET_STATUS_FROM_ENDPOINT;
            setup = {uint8_t(USB_DIR_IN | (endpoint ? USB_RECIPIENT_ENDPOINT : USB_RECIPIENT_DEVICE)),
                     USB_REQUEST_GET_STATUS, 0, urb->UrbControlGetStatusRequest.Index, uint16_t(length)};
            break;
        }
        case URB_FUNCTION_GET_CONFIGURATION:
            setup = {USB_DIR_IN, USB_REQUEST_GET_CONFIGURATION, 0, 0, uint16_t(length)};
            break;
        default: {
            const auto& v = urb->UrbControlVendorClassRequest;
            const bool in = v.TransferFlags & USBD_TRANSFER_DIRECTION_IN;
            setup = {
                uint8_t((in ? USB_DIR_IN : 0) | RequestTypeOf(function) | (v.RequestTypeReservedBits & 0x80)),
                v.Request, v.Value, v.Index, uint16_t(length)};
            break;
        }
        }
        if (length > 0xFFFF || (length && !buffer))
            usbd = USBD_STATUS_INVALID_PARAMETER;
        else
            usbd = ControlToUnit(setup, urb, buffer, &length);
        if (usbd == USBD_STATUS_PENDING)
            return false;
        t.TransferBufferLength = USBD_SUCCESS(usbd) ? length : 0;
    }
    if (IoSetCancelRoutine(irp, nullptr) == nullptr)
        return true; // cancelled meanwhile: the cancel routine completes it
    m_control.pop_front();
    Finish(irp, StatusFor(usbd), usbd, done);
    return true;
}

// A control request to the unit; for IN requests *length becomes the bytes
// received. USBD_STATUS_PENDING when the unit NAKs.
USBD_STATUS UsbBusChild::ControlToUnit(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, PURB, PVOID buffer,
                                       ULONG* length) {
    uint8_t none = 0;
    uint16_t n = 0;
    auto* data = buffer ? static_cast<uint8_t*>(buffer) : &none;
    switch (m_unit.ops->Control(m_unit.context, setup, data, &n)) {
    case UsbHandshake::Ack:
        if (setup.bmRequestType & USB_DIR_IN)
            *length = n;
        return USBD_STATUS_SUCCESS;
    case UsbHandshake::Nak:
        return USBD_STATUS_PENDING;
    case UsbHandshake::Stall:
    default:
        *length = 0;
        return USBD_STATUS_STALL_PID;
    }
}

USBD_STATUS UsbBusChild::SelectConfiguration(PURB urb, std::vector<Completion>& done) {
    auto& select = urb->UrbSelectConfiguration;
    PUSB_CONFIGURATION_DESCRIPTOR config = select.ConfigurationDescriptor;
    const uint8_t value = config ? config->bConfigurationValue : 0;
    USB_DEFAULT_PIPE_SETUP_PACKET setup{0, USB_REQUEST_SET_CONFIGURATION, value, 0, 0};
    ULONG length = 0;
    const USBD_STATUS usbd = ControlToUnit(setup, urb, nullptr, &length);
    if (!USBD_SUCCESS(usbd))
        return usbd == USBD_STATUS_PENDING ? USBD_STATUS_STALL_PID : usbd;
    // The old pipes go; whatever waited on them is cancelled.
    for (auto& pipe : m_pipes)
        FailQueue(pipe->queue, STATUS_CANCELLED, USBD_STATUS_CANCELED, done);
    m_pipes.clear();
    m_configuration = value;
    select.ConfigurationHandle = config ? static_cast<USBD_CONFIGURATION_HANDLE>(this) : nullptr;
    if (!config)
        return USBD_STATUS_SUCCESS;

    auto* at = reinterpret_cast<UCHAR*>(&select.Interface);
    UCHAR* const end = reinterpret_cast<UCHAR*>(urb) + urb->UrbHeader.Length;
    while (at + offsetof(USBD_INTERFACE_INFORMATION, Pipes) <= end) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
        if (info->Length < offsetof(USBD_INTERFACE_INFORMATION, Pipes) || at + info->Length > end)
            break;
        PUSB_INTERFACE_DESCRIPTOR d = USBD_ParseConfigurationDescriptorEx(
            config, config, info->InterfaceNumber, info->AlternateSetting, -1, -1, -1);
        if (!d || info->Length < GET_USBD_INTERFACE_SIZE(d->bNumEndpoints ? d->bNumEndpoints : 1))
            return USBD_STATUS_INVALID_PARAMETER;
        info->Class = d->bInterfaceClass;
        info->SubClass = d->bInterfaceSubClass;
        info->Protocol = d->bInterfaceProtocol;
        info->InterfaceHandle = d;
        info->NumberOfPipes = d->bNumEndpoints;
        PVOID pos = reinterpret_cast<UCHAR*>(d) + d->bLength;
        for (ULONG i = 0; i < d->bNumEndpoints; ++i) {
            auto* ep = static_cast<PUSB_ENDPOINT_DESCRIPTOR>(
                USBD_ParseDescriptors(config, config->wTotalLength, pos, USB_ENDPOINT_DESCRIPTOR_TYPE));
            if (!ep)
                return USBD_STATUS_INVALID_PARAMETER;
            pos = reinterpret_cast<UCHAR*>(ep) + ep->bLength;
            auto pipe = std::make_unique<Pipe>();
            pipe->address = ep->bEndpointAddress;
            pipe->type = ep->bmAttributes & 3;
            pipe->maxPacket = ep->wMaxPacketSize & 0x7FF;
            pipe->interval = ep->bInterval;
            USBD_PIPE_INFORMATION& p = info->Pipes[i];
            pipe->maxTransfer =
                p.MaximumTransferSize ? p.MaximumTransferSize : USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
            p.MaximumPacketSize = pipe->maxPacket;
            p.EndpointAddress = pipe->address;
            p.Interval = pipe->interval;
            p.PipeType = static_cast<USBD_PIPE_TYPE>(pipe->type);
            p.PipeHandle = pipe.get();
            p.MaximumTransferSize = pipe->maxTransfer;
            m_pipes.push_back(std::move(pipe));
        }
        at += info->Length;
    }
    return USBD_STATUS_SUCCESS;
}

// Runs (part of) the transfer at the head of the pipe. True when it finished.
bool UsbBusChild::RunData(Pipe& pipe, std::vector<Completion>& done, uint32_t* budget) {
    PIRP irp = pipe.queue.front();
    if (irp->Cancel)
        return TakeCancelled(pipe.queue, done);
    auto& t = UrbOf(irp)->UrbBulkOrInterruptTransfer;
    if (pipe.nakFrames > 0) {
        --pipe.nakFrames;
        return false;
    }
    if (NakStormRaging()) {
        --m_nakStormLeft;
        return false;
    }
    const bool in = pipe.address & USB_ENDPOINT_DIRECTION_MASK;
    const ULONG total = t.TransferBufferLength;
    ULONG_PTR moved = Progress(irp);
    auto* buffer = static_cast<uint8_t*>(BufferOf(t.TransferBufferMDL, t.TransferBuffer, total));
    const uint32_t packet = pipe.maxPacket ? pipe.maxPacket : 64;

    USBD_STATUS usbd = USBD_STATUS_SUCCESS;
    bool finished = false;
    if (pipe.stallNext) {
        pipe.stallNext = false;
        usbd = USBD_STATUS_STALL_PID;
        finished = true;
    } else {
        const ULONG remaining = total - ULONG(moved);
        const uint64_t room = uint64_t(*budget) * packet;
        ULONG chunk = room >= remaining ? remaining : ULONG(room);
        if (m_disconnectAfter != UINT64_MAX) {
            // The cable goes at the packet that crosses the mark.
            const uint64_t allow = m_disconnectAfter > m_bytesMoved ? m_disconnectAfter - m_bytesMoved : 0;
            const uint64_t packets = std::max<uint64_t>(1, (allow + packet - 1) / packet);
            chunk = ULONG(std::min<uint64_t>(chunk, packets * packet));
        }
        bool forcedShort = false;
        if (in && pipe.shortAfter >= 0) {
            const ULONG limit = ULONG(std::max<int64_t>(0, pipe.shortAfter - int64_t(moved)));
            if (limit < chunk || limit < remaining) {
                chunk = std::min(chunk, limit);
                forcedShort = chunk == limit;
            }
        }
        uint32_t got = 0;
        UsbHandshake hs = UsbHandshake::Ack;
        if (chunk > 0 || !in)
            hs = in ? m_unit.ops->DataIn(m_unit.context, pipe.address, buffer + moved, chunk, &got)
                    : m_unit.ops->DataOut(m_unit.context, pipe.address, buffer + moved, chunk, &got);
        moved += got;
        SetProgress(irp, moved);
        CountBytes(got);
        const uint32_t packets = std::max<uint32_t>(1, (got + packet - 1) / packet);
        *budget = *budget == UINT32_MAX ? UINT32_MAX : *budget - std::min(*budget, packets);
        if (forcedShort && hs == UsbHandshake::Ack && got == chunk) {
            pipe.shortAfter = -1;
            finished = true; // the injected short packet ends the transfer
        } else if (hs == UsbHandshake::Stall) {
            usbd = USBD_STATUS_STALL_PID;
            finished = true;
        } else if (hs == UsbHandshake::Ack) {
            const bool shortPacket = in && got < chunk;
            finished = moved == total || shortPacket || (!in && chunk == remaining);
            if (shortPacket && !(t.TransferFlags & USBD_SHORT_TRANSFER_OK))
                usbd = USBD_STATUS_DATA_OVERRUN;
        }
        if (!m_connected) { // the cable went with these bytes
            usbd = USBD_STATUS_DEVICE_GONE;
            finished = true;
        }
    }
    if (!finished)
        return false;
    if (usbd == USBD_STATUS_STALL_PID)
        pipe.halted = true;
    if (IoSetCancelRoutine(irp, nullptr) == nullptr)
        return false; // cancelled meanwhile: the cancel routine completes it
    pipe.queue.pop_front();
    t.TransferBufferLength = ULONG(moved);
    Finish(irp, StatusFor(usbd), usbd, done);
    return true;
}

// ---- completion and failure --------------------------------------------

void UsbBusChild::Finish(PIRP irp, NTSTATUS status, USBD_STATUS usbd, std::vector<Completion>& done) {
    done.push_back({irp, status, usbd});
}

void UsbBusChild::FailQueue(std::deque<PIRP>& queue, NTSTATUS status, USBD_STATUS usbd,
                            std::vector<Completion>& done) {
    for (auto it = queue.begin(); it != queue.end();) {
        PIRP irp = *it;
        if (IoSetCancelRoutine(irp, nullptr) == nullptr) {
            ++it; // being cancelled: its cancel routine takes it out
            continue;
        }
        PURB urb = UrbOf(irp);
        if (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER)
            urb->UrbBulkOrInterruptTransfer.TransferBufferLength = ULONG(Progress(irp));
        it = queue.erase(it);
        Finish(irp, status, usbd, done);
    }
}

void UsbBusChild::FailAll(NTSTATUS status, USBD_STATUS usbd, std::vector<Completion>& done) {
    FailQueue(m_control, status, usbd, done);
    for (auto& pipe : m_pipes)
        FailQueue(pipe->queue, status, usbd, done);
}

// Completes outside the bus lock (a completion routine may submit the next
// URB) and at DISPATCH_LEVEL, as a host controller's DPC does.
void UsbBusChild::CompleteAll(std::vector<Completion>& done) {
    if (done.empty())
        return;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (const Completion& c : done) {
        UrbOf(c.irp)->UrbHeader.Status = c.usbdStatus;
        c.irp->IoStatus.Information = 0;
        CompleteNow(c.irp, c.status);
    }
    KeLowerIrql(old);
    done.clear();
}

void UsbBusChild::CountBytes(uint64_t n) {
    const uint64_t total = m_bytesMoved += n;
    if (m_connected && total >= m_disconnectAfter) {
        m_connected = false;
        m_disconnectPending = true;
    }
}

// ---- unplug, timing, faults --------------------------------------------

void UsbBusChild::Unplugged() {
    std::vector<Completion> done;
    {
        std::lock_guard guard(m_lock);
        m_connected = false;
        FailAll(STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE, done);
    }
    CompleteAll(done);
}

void UsbBusChild::Disconnect() {
    std::vector<Completion> done;
    {
        std::lock_guard guard(m_lock);
        m_connected = false;
        m_disconnectPending = true;
        FailAll(STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE, done);
    }
    m_wake.notify_all();
    CompleteAll(done);
}

void UsbBusChild::SetDisconnectHandler(std::function<void()> handler) {
    std::lock_guard guard(m_lock);
    m_disconnectHandler = std::move(handler);
}

void UsbBusChild::SetFullSpeedTiming(bool on) {
    std::lock_guard guard(m_lock);
    m_fullSpeed = on;
}

void UsbBusChild::SetCompletionsOnBusThreadOnly(bool on) {
    std::lock_guard guard(m_lock);
    m_busThreadOnly = on;
}

UsbBusChild::Pipe* UsbBusChild::FindPipe(USBD_PIPE_HANDLE handle) {
    for (auto& pipe : m_pipes)
        if (pipe.get() == handle)
            return pipe.get();
    return nullptr;
}

UsbBusChild::Pipe* UsbBusChild::FindPipeByAddress(uint8_t address) {
    if (address == kDefaultPipe)
        return &m_defaultPipeFaults;
    for (auto& pipe : m_pipes)
        if (pipe->address == address)
            return pipe.get();
    return nullptr;
}

void UsbBusChild::InjectStall(uint8_t endpoint) {
    std::lock_guard guard(m_lock);
    if (Pipe* p = FindPipeByAddress(endpoint))
        p->stallNext = true;
}

void UsbBusChild::InjectShortPacket(uint8_t endpoint, uint32_t afterBytes) {
    std::lock_guard guard(m_lock);
    if (Pipe* p = FindPipeByAddress(endpoint))
        p->shortAfter = afterBytes;
}

void UsbBusChild::InjectNak(uint8_t endpoint, uint32_t frames) {
    std::lock_guard guard(m_lock);
    if (Pipe* p = FindPipeByAddress(endpoint))
        p->nakFrames = frames;
    m_work = true;
    m_wake.notify_one();
}

void UsbBusChild::DisconnectAfterBytes(uint64_t bytes) {
    std::lock_guard guard(m_lock);
    m_disconnectAfter = m_bytesMoved + bytes;
}

void UsbBusChild::NakDataAfterBytes(uint64_t bytes, uint32_t transactions) {
    std::lock_guard guard(m_lock);
    m_nakStormFrom = m_bytesMoved + bytes;
    m_nakStormLeft = transactions;
}
