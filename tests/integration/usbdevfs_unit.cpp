// The usbdevfs side of a pretend unit: what the kernel's USB file system does
// for libusb, done by a simulated unit's firmware instead of a cable.
#include "usbdevfs_unit.h"

#include "unit_descriptors.h"

#include <umockdev.h>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace qv70::test {
namespace {

// The bus 1, device 2 node that DeviceText registers; kSysPath is the same device's folder,
// matching its P: line under /sys.
constexpr char kNode[] = "/dev/bus/usb/001/002";
constexpr char kSysPath[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
constexpr char kPreload[] = "libumockdev-preload.so.0";
// RunBulk rounds a shortened transfer down to a multiple of this: with 200 bytes left before the
// pull, 192 move.
constexpr uint32_t kPacket = 64; // the unit's bulk packets

constexpr uint32_t kCapabilities =
    USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// Two lowercase hex digits per byte, so {0x12, 0x01} becomes "1201", for the H: descriptors
// attribute.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// The umockdev record: P is the sysfs path, N the node, E the udev properties, A the sysfs
// attributes (the escaped \n keeps each value's trailing newline) and H a binary attribute in hex.
std::string DeviceText(const std::vector<uint8_t>& descriptors) {
    return std::string("P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\n"
                       "N: bus/usb/001/002\n"
                       "E: SUBSYSTEM=usb\n"
                       "E: DEVTYPE=usb_device\n"
                       "E: DEVNAME=/dev/bus/usb/001/002\n"
                       "E: BUSNUM=001\n"
                       "E: DEVNUM=002\n"
                       "A: busnum=1\\n\n"
                       "A: devnum=2\\n\n"
                       "A: speed=12\\n\n"
                       "A: bConfigurationValue=1\\n\n"
                       "H: descriptors=") +
           Hex(descriptors) + "\n";
}

// wLength is 0 because the requests built here have no data stage.
USB_DEFAULT_PIPE_SETUP_PACKET StandardRequest(uint8_t type, uint8_t request, uint16_t value, uint16_t index) {
    return USB_DEFAULT_PIPE_SETUP_PACKET{type, request, value, index, 0};
}

} // namespace

// One URB as submitted: its resolved copy (written back when it is reaped)
// and what has moved so far.
struct UsbdevfsUnit::Urb {
    UMockdevIoctlData* data = nullptr;   // struct usbdevfs_urb
    UMockdevIoctlData* buffer = nullptr; // its transfer buffer
    // Bytes moved so far. RunBulk may run one URB over several reaps and adds to this each time;
    // Reap writes it to actual_length.
    uint32_t moved = 0;
    int status = 0;

    usbdevfs_urb& Header() { return *reinterpret_cast<usbdevfs_urb*>(data->data); }
    // Releases both resolved copies, so dropping an Urb from m_flying or m_done frees them.
    ~Urb() {
        if (buffer)
            g_object_unref(buffer);
        if (data)
            g_object_unref(data);
    }
};

UsbdevfsUnit::UsbdevfsUnit(std::shared_ptr<unitsim::SimUnit> unit, UsbdevfsFaults faults)
    : m_unit(std::move(unit)), m_faults(std::move(faults)), m_node(kNode), m_sysPath(kSysPath) {
    // The firmware is addressed and configured before the testbed exists, so the first program to
    // open the node finds it ready.
    Enumerate();
    m_testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    m_root = root;
    g_free(root);
    m_handler = umockdev_ioctl_base_new();
    // `this` is the signal's user data, so the handler has to be gone before this object is; the
    // destructor detaches the node first.
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&UsbdevfsUnit::HandleIoctl), this);
    AttachToNode();
    AddToTestbed();
}

void UsbdevfsUnit::AttachToNode() {
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_testbed, m_node.c_str(), m_handler, &error))
        throw std::runtime_error(std::string("umockdev: ") + (error ? error->message : "attach failed"));
}

// The kernel enumerated the device before anyone opened it.
void UsbdevfsUnit::Enumerate() {
    uint16_t n = 0;
    // Address 2 matches the DEVNUM in DeviceText; n gets the transferred count and is not used.
    m_unit->Control(StandardRequest(0, USB_REQUEST_SET_ADDRESS, 2, 0), nullptr, &n);
    m_unit->Control(StandardRequest(0, USB_REQUEST_SET_CONFIGURATION, unitsim::kUnitConfigurationValue, 0),
                    nullptr, &n);
}

void UsbdevfsUnit::AddToTestbed() {
    GError* error = nullptr;
    // Descriptors from the faults replace the unit's own in the sysfs record, so libusb reads
    // those when it enumerates.
    const std::string text = DeviceText(m_faults.descriptors.value_or(UnitDescriptors()));
    if (!umockdev_testbed_add_from_string(m_testbed, text.c_str(), &error))
        throw std::runtime_error(std::string("umockdev: ") + (error ? error->message : "add failed"));
}

void UsbdevfsUnit::AnnounceRemoval() {
    // A removal already sent by Pull (udevSeesThePull) is not sent a second time by Remove.
    if (m_removalAnnounced)
        return;
    m_removalAnnounced = true;
    umockdev_testbed_uevent(m_testbed, m_sysPath.c_str(), "remove");
}

void UsbdevfsUnit::Remove() {
    {
        // The pull happens under the lock, so a request being handled sees either the whole pull
        // or none of it. URBs in flight end with -ESHUTDOWN.
        std::lock_guard guard(m_lock);
        m_pulled = true;
        Pull();
    }
    AnnounceRemoval();
    umockdev_testbed_detach_ioctl(m_testbed, m_node.c_str(), nullptr); // its node goes with it
    umockdev_testbed_remove_device(m_testbed, m_sysPath.c_str());
}

void UsbdevfsUnit::Add() {
    {
        std::lock_guard guard(m_lock);
        // The firmware is reset and enumerated again, and the queues and counters start over.
        // Raising m_generation makes every client seen before this point stale (see IsStale).
        m_unit->BusReset();
        Enumerate();
        m_flying.clear();
        m_done.clear();
        ++m_generation;
        m_bulkBytes = 0;
        m_controls = 0;
        m_pulled = false;
        m_removalAnnounced = false;
    }
    AttachToNode();
    AddToTestbed();
    umockdev_testbed_uevent(m_testbed, m_sysPath.c_str(), "add");
}

UsbdevfsUnit::~UsbdevfsUnit() {
    // Detaching comes first so that no request reaches Handle while the rest is released. The
    // client references taken in IsStale are dropped last.
    umockdev_testbed_detach_ioctl(m_testbed, kNode, nullptr);
    {
        std::lock_guard guard(m_lock);
        m_flying.clear();
        m_done.clear();
    }
    g_object_unref(m_handler);
    g_object_unref(m_testbed);
    for (const auto& [client, generation] : m_clientGenerations)
        g_object_unref(client);
}

std::string UsbdevfsUnit::PreloadPrefix() const {
    // ASan wants to come first in a program's libraries; the preload goes
    // ahead of it, which is harmless here.
    return "UMOCKDEV_DIR=" + m_root + " LD_PRELOAD=" + kPreload +
           " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 ";
}

std::string UsbdevfsUnit::DenyAccess() const {
    // Root opens anything: the program then runs as nobody, who may walk the
    // testbed but not open the node.
    namespace fs = std::filesystem;
    // Every folder from the node's own up to the testbed root is opened to others. For example,
    // root/dev/bus/usb/001, then usb, bus, dev and the root itself. The loop ends once the path
    // gets shorter than m_root.
    for (fs::path dir = fs::path(m_root + m_node).parent_path(); dir.string().size() >= m_root.size();
         dir = dir.parent_path())
        fs::permissions(dir, fs::perms::others_all, fs::perm_options::add); // udev's monitor binds in here
    // Then everything under the root: folders get full access for others, files get read and
    // write.
    for (const auto& entry : fs::recursive_directory_iterator(m_root))
        if (entry.is_directory())
            fs::permissions(entry.path(), fs::perms::others_all, fs::perm_options::add);
        else
            fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_write,
                            fs::perm_options::add);
    // Last, the node alone becomes owner read and write, with all other bits replaced, so the
    // dropped user cannot open it.
    fs::permissions(m_root + m_node, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    // Without root the prefix is empty.
    return geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
}

// The device descriptor's bytes as laid out in memory, followed by the configuration block.
std::vector<uint8_t> UsbdevfsUnit::UnitDescriptors() {
    const auto& device = unitsim::UnitDeviceDescriptor();
    const auto* d = reinterpret_cast<const uint8_t*>(&device);
    std::vector<uint8_t> bytes(d, d + sizeof device);
    const auto config = unitsim::UnitConfigurationBlock();
    bytes.insert(bytes.end(), config.begin(), config.end());
    return bytes;
}

int UsbdevfsUnit::HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    return static_cast<UsbdevfsUnit*>(self)->Handle(client);
}

// A handle opened before the device was removed stays on the removed device,
// whatever comes on the node later. Clients are kept referenced so that a new
// one never takes an old one's address.
bool UsbdevfsUnit::IsStale(UMockdevIoctlClient* client) {
    // A client's first request records the current generation. A client recorded at generation 0
    // that calls after Add has raised it to 1 no longer matches, and from then on gets ENODEV.
    const auto [at, added] = m_clientGenerations.try_emplace(client, m_generation);
    if (added)
        g_object_ref(client);
    return at->second != m_generation;
}

bool UsbdevfsUnit::Handle(UMockdevIoctlClient* client) {
    // The lock is held for the whole request, so Remove and Add never run in the middle of one.
    std::lock_guard guard(m_lock);
    if (IsStale(client)) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    switch (umockdev_ioctl_client_get_request(client)) {
    case USBDEVFS_GET_CAPABILITIES: {
        // The caller's uint32 is resolved so that the write reaches the program's memory.
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
        *reinterpret_cast<uint32_t*>(caps->data) = kCapabilities;
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(caps);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM: // no kernel driver holds it to let go
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_RESETEP:
        // These succeed with no action unless the cable is pulled.
        umockdev_ioctl_client_complete(client, m_pulled ? -1 : 0, m_pulled ? ENODEV : 0);
        return true;
    case USBDEVFS_RESET: {
        // After the reset only the configuration is set again; the address is not.
        m_unit->BusReset(); // the kernel then enumerates it again
        uint16_t n = 0;
        m_unit->Control(
            StandardRequest(0, USB_REQUEST_SET_CONFIGURATION, unitsim::kUnitConfigurationValue, 0), nullptr,
            &n);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_SETCONFIGURATION:
        return SetConfiguration(client, arg);
    case USBDEVFS_CLEAR_HALT:
        return ClearHalt(client, arg);
    case USBDEVFS_CONTROL:
        return Control(client, arg);
    case USBDEVFS_SUBMITURB:
        return Submit(client, arg);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        return Reap(client, arg);
    case USBDEVFS_DISCARDURB:
        return Discard(client, arg);
    default: // no kernel driver to ask about, nothing else to do
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return true;
    }
}

bool UsbdevfsUnit::SetConfiguration(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* value = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), nullptr);
    uint16_t n = 0;
    const auto setup =
        StandardRequest(0, USB_REQUEST_SET_CONFIGURATION, uint16_t(*reinterpret_cast<int*>(value->data)), 0);
    // Any handshake other than Ack, or stallEverything, is reported as EPIPE.
    const bool ok = !m_faults.stallEverything && m_unit->Control(setup, nullptr, &n) == UsbHandshake::Ack;
    umockdev_ioctl_client_complete(client, ok ? 0 : -1, ok ? 0 : EPIPE);
    g_object_unref(value);
    return true;
}

bool UsbdevfsUnit::ClearHalt(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* endpoint = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
    uint16_t n = 0;
    // Request type 0x02 is a host-to-device standard request to an endpoint; wIndex carries the
    // endpoint from the caller's unsigned.
    const auto setup = StandardRequest(0x02, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL,
                                       uint16_t(*reinterpret_cast<unsigned*>(endpoint->data)));
    const bool ok = !m_faults.stallEverything && m_unit->Control(setup, nullptr, &n) == UsbHandshake::Ack;
    umockdev_ioctl_client_complete(client, ok ? 0 : -1, ok ? 0 : EPIPE);
    g_object_unref(endpoint);
    return true;
}

// The synchronous control request libusb does not use on this kernel, but a
// program may.
bool UsbdevfsUnit::Control(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* header = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), nullptr);
    auto& c = *reinterpret_cast<usbdevfs_ctrltransfer*>(header->data);
    // The data stage lives at the pointer inside the transfer header, so it is resolved through
    // the header, wLength bytes long.
    UMockdevIoctlData* data =
        c.wLength
            ? umockdev_ioctl_data_resolve(header, offsetof(usbdevfs_ctrltransfer, data), c.wLength, nullptr)
            : nullptr;
    const USB_DEFAULT_PIPE_SETUP_PACKET setup{c.bRequestType, c.bRequest, c.wValue, c.wIndex, c.wLength};
    uint16_t n = 0;
    // Counted before answering, so the pull can land on this very request.
    CountControl();
    const UsbHandshake hs = m_pulled || m_faults.stallEverything
                                ? UsbHandshake::Stall
                                : AnswerControl(setup, data ? data->data : nullptr, &n);
    if (hs == UsbHandshake::Ack)
        umockdev_ioctl_client_complete(client, (c.bRequestType & USB_DIR_IN) ? n : c.wLength, 0);
    else
        umockdev_ioctl_client_complete(client, -1, m_pulled ? ENODEV : EPIPE);
    if (data)
        g_object_unref(data);
    g_object_unref(header);
    return true;
}

bool UsbdevfsUnit::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // Submitting only queues the URB; nothing moves until a reap runs it.
    if (m_pulled) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    auto urb = std::make_unique<Urb>();
    urb->data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    const int length = urb->Header().buffer_length;
    // With no positive buffer length the buffer stays null, and a control URB then fails in
    // RunControl with EINVAL.
    if (length > 0)
        urb->buffer = umockdev_ioctl_data_resolve(urb->data, offsetof(usbdevfs_urb, buffer), length, nullptr);
    m_flying.push_back(std::move(urb));
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
}

// The device answers when the host polls: each endpoint's oldest URB runs.
bool UsbdevfsUnit::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    std::vector<unsigned> busy;
    // Runs URBs until one is done. Only the oldest URB of each endpoint may run; the endpoint is
    // marked busy even when its URB is not done. With two IN URBs on 0x81 and one on 0x02, a NAK
    // on the first 0x81 skips the second and lets 0x02 run.
    for (auto it = m_flying.begin(); it != m_flying.end() && m_done.empty();) {
        const unsigned endpoint = (*it)->Header().endpoint;
        const bool first = std::find(busy.begin(), busy.end(), endpoint) == busy.end();
        busy.push_back(endpoint);
        if (first && Run(**it)) {
            m_done.push_back(std::move(*it));
            it = m_flying.erase(it);
        } else {
            ++it;
        }
    }
    // If a run pulled the cable, everything still in flight ends behind what is already done.
    if (m_pulled)
        Pull();
    if (m_done.empty()) {
        // Both reap requests get EAGAIN when nothing is done.
        umockdev_ioctl_client_complete(client, -1, m_pulled ? ENODEV : EAGAIN);
        return true;
    }
    std::unique_ptr<Urb> urb = std::move(m_done.front());
    m_done.pop_front();
    // The status and count go into the resolved copy. The caller's slot is pointed at the URB's
    // own data, so the program gets back the URB it submitted.
    urb->Header().status = urb->status;
    urb->Header().actual_length = int(urb->moved);
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    umockdev_ioctl_data_set_ptr(slot, 0, urb->data);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(slot);
    return true;
}

bool UsbdevfsUnit::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is matched against the program-side address of each URB in flight. A discarded
    // URB is reaped later with -ENOENT; one already done or unknown gets EINVAL.
    const gulong address = *reinterpret_cast<gulong*>(arg->data);
    for (auto it = m_flying.begin(); it != m_flying.end(); ++it)
        if ((*it)->data->client_addr == address) {
            (*it)->status = -ENOENT;
            m_done.push_back(std::move(*it));
            m_flying.erase(it);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return true;
}

// Counts a control request; the cable goes before the one the faults name
// (what is in flight ends at the next reap).
void UsbdevfsUnit::CountControl() {
    // With pullAfterControls = 2, requests counted at 0 and 1 pass and the third pulls the cable.
    // Nothing is counted when the option is unset.
    if (m_faults.pullAfterControls && m_controls++ >= *m_faults.pullAfterControls)
        m_pulled = true;
}

bool UsbdevfsUnit::Run(Urb& urb) {
    // Returns false to leave the URB in flight for the next reap.
    if (urb.Header().type == USBDEVFS_URB_TYPE_CONTROL)
        CountControl();
    if (m_pulled) {
        urb.status = -ESHUTDOWN;
        return true;
    }
    if (m_faults.stallEverything) {
        urb.status = -EPIPE;
        return true;
    }
    return urb.Header().type == USBDEVFS_URB_TYPE_CONTROL ? RunControl(urb) : RunBulk(urb);
}

bool UsbdevfsUnit::RunControl(Urb& urb) {
    // The buffer has to start with the 8-byte setup packet; any data stage follows at offset 8.
    if (!urb.buffer || urb.buffer->data_len < 8) {
        urb.status = -EINVAL;
        return true;
    }
    uint8_t* bytes = urb.buffer->data;
    USB_DEFAULT_PIPE_SETUP_PACKET setup{};
    std::memcpy(&setup, bytes, sizeof setup);
    uint16_t n = 0;
    switch (AnswerControl(setup, bytes + 8, &n)) {
    case UsbHandshake::Ack:
        urb.moved = (setup.bmRequestType & USB_DIR_IN) ? n : setup.wLength;
        return true;
    case UsbHandshake::Nak:
        // A NAK is not an end: the URB is tried again at the next reap.
        return false;
    case UsbHandshake::Stall:
    default:
        urb.status = -EPIPE;
        return true;
    }
}

// A device with other descriptors tells them when asked, too: the firmware
// behind it knows only the unit's own.
UsbHandshake UsbdevfsUnit::AnswerControl(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                                         uint16_t* transferred) {
    // Only a standard IN GET_DESCRIPTOR for the device descriptor, index 0, is served from the
    // fault bytes, cut to wLength or the descriptor's size; a wLength of 8 copies the first 8.
    // Every other request goes to the firmware.
    const bool deviceDescriptor = setup.bmRequestType == USB_DIR_IN &&
                                  setup.bRequest == USB_REQUEST_GET_DESCRIPTOR &&
                                  setup.wValue == USB_DEVICE_DESCRIPTOR_TYPE << 8;
    if (!deviceDescriptor || !m_faults.descriptors)
        return m_unit->Control(setup, data, transferred);
    *transferred = uint16_t(std::min<size_t>(setup.wLength, sizeof(USB_DEVICE_DESCRIPTOR)));
    std::memcpy(data, m_faults.descriptors->data(), *transferred);
    return UsbHandshake::Ack;
}

bool UsbdevfsUnit::RunBulk(Urb& urb) {
    const usbdevfs_urb& h = urb.Header();
    const uint32_t length = uint32_t(h.buffer_length);
    uint8_t* bytes = urb.buffer ? urb.buffer->data : nullptr;
    uint32_t room = length - urb.moved;
    // With a limit of 1000, 900 bulk bytes gone and 500 of room, room becomes 100 rounded down to
    // 64. At 960 gone the 40 left round to 0, and the cable goes now.
    if (m_faults.pullAfterBulkBytes && m_bulkBytes + room > *m_faults.pullAfterBulkBytes) {
        // The cable goes between packets: a cut packet would read as a short one.
        room = uint32_t(*m_faults.pullAfterBulkBytes - m_bulkBytes) / kPacket * kPacket;
        m_pulled = room == 0; // the rest in flight ends after this one (Reap)
    }
    const bool cut = room < length - urb.moved;
    uint32_t got = 0;
    const bool in = h.endpoint & USB_DIR_IN;
    const UsbHandshake hs = m_pulled ? UsbHandshake::Nak
                            : in     ? m_unit->DataIn(h.endpoint, bytes + urb.moved, room, &got)
                                     : m_unit->DataOut(h.endpoint, bytes + urb.moved, room, &got);
    urb.moved += got;
    m_bulkBytes += got;
    if (m_pulled) {
        urb.status = -ESHUTDOWN;
        return true;
    }
    if (hs == UsbHandshake::Stall)
        urb.status = -EPIPE;
    // A shortened transfer that moved everything it was allowed stays in flight. Its next run
    // finds room 0 and pulls the cable.
    if (cut && hs == UsbHandshake::Ack && got == room)
        return false; // the rest goes when the cable does
    // Done on Ack or Stall, or on a NAK that still filled the buffer; a NAK with room left keeps
    // it in flight.
    return hs != UsbHandshake::Nak || urb.moved == length;
}

// The cable goes: everything in flight ends, later requests find no device.
void UsbdevfsUnit::Pull() {
    m_pulled = true;
    if (m_faults.udevSeesThePull)
        AnnounceRemoval();
    // URBs in flight go to m_done in their order, each with -ESHUTDOWN.
    for (auto& urb : m_flying) {
        urb->status = -ESHUTDOWN;
        m_done.push_back(std::move(urb));
    }
    m_flying.clear();
}

} // namespace qv70::test
