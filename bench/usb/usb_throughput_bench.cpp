// Payload throughput of file writes and reads through the stand-in USB bus
// to a simulated unit's card, as the driver moves them: URBs of 64 KiB on the
// bulk pipes, the file ended by a short packet.
//
// Timing model off: against writing and reading the same bytes to and from
// a plain file (the copy ceiling of this machine); target at least 300 MB/s.
// Full-speed timing: against the bus's physical ceiling of 19 packets of 64
// bytes a 1 ms frame (1.216 MB/s); target at least 0.95 of it.
//
//   bench_usb_throughput [SCRATCH_FOLDER]
#include "byte_order.h"
#include "pnp_manager.h"
#include "sim_backend.h"
#include "sim_unit.h"
#include "unit_protocol.h"
#include "usb_bus.h"
#include "usbd_lib.h"

#include "irp.h"
#include "pool.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qv70::unitsim;
using qv70::GetLe32;

constexpr ULONG kUrbBytes = 64 * 1024;
constexpr double kFullSpeedCeiling = 19.0 * 64 * 1000; // bytes a second
constexpr double kTargetNoTiming = 300e6;

// Sends one URB (or another internal request) to the PDO and waits for it.
NTSTATUS Call(PDEVICE_OBJECT pdo, PVOID urb) {
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, pdo, nullptr, 0, nullptr, 0, TRUE,
                                             &event, &iosb);
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    if (IoCallDriver(pdo, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    return iosb.Status;
}

class Host {
public:
    explicit Host(PDEVICE_OBJECT pdo) : m_pdo(pdo) {
        URB urb;
        UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                                     USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, m_config.data(), nullptr,
                                     ULONG(m_config.size()), nullptr);
        Call(m_pdo, &urb);
        auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_config.data());
        USBD_INTERFACE_LIST_ENTRY list[2] = {};
        list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(cd, cd, -1, 0, -1, -1, -1);
        PURB select = USBD_CreateConfigurationRequestEx(cd, list);
        // The bus refuses a transfer longer than its pipe's maximum, which the
        // library presets to a page.
        for (ULONG i = 0; i < list[0].Interface->NumberOfPipes; ++i)
            list[0].Interface->Pipes[i].MaximumTransferSize = kUrbBytes;
        Call(m_pdo, select);
        for (ULONG i = 0; i < list[0].Interface->NumberOfPipes; ++i)
            m_pipes[list[0].Interface->Pipes[i].EndpointAddress] = list[0].Interface->Pipes[i].PipeHandle;
        ExFreePool(select);
    }
    uint16_t Vendor(bool in, UCHAR request, void* buffer, ULONG length) {
        URB urb;
        uint8_t word[2] = {0xFF, 0xFF};
        UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              (in ? USBD_TRANSFER_DIRECTION_IN : 0) | USBD_SHORT_TRANSFER_OK, 0, request, 0,
                              0, buffer ? buffer : word, nullptr, buffer ? length : 2, nullptr);
        Call(m_pdo, &urb);
        return qv70::GetLe16(word);
    }
    ULONG Bulk(uint8_t address, void* buffer, ULONG length) {
        URB urb;
        UsbBuildInterruptOrBulkTransferRequest(
            &urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), m_pipes[address], buffer, nullptr, length,
            ((address & 0x80) ? USBD_TRANSFER_DIRECTION_IN : 0) | USBD_SHORT_TRANSFER_OK, nullptr);
        return NT_SUCCESS(Call(m_pdo, &urb)) ? urb.UrbBulkOrInterruptTransfer.TransferBufferLength : 0;
    }
    void SetName(const std::string& name) {
        Vendor(false, kRqSetName, const_cast<char*>(name.data()), ULONG(name.size()));
    }

private:
    PDEVICE_OBJECT m_pdo;
    std::vector<uint8_t> m_config = std::vector<uint8_t>(521);
    std::map<uint8_t, USBD_PIPE_HANDLE> m_pipes;
};

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Writes `data` as one file and reads it back; returns the seconds of each.
std::pair<double, double> RoundTrip(Host& host, const std::string& name, std::vector<uint8_t>& data) {
    host.SetName(name);
    host.Vendor(true, kRqDeleteFile, nullptr, 0);
    host.SetName(name);
    host.Vendor(true, kRqOpenWrite, nullptr, 0);
    auto start = Clock::now();
    size_t moved = 0;
    for (size_t done = 0; done < data.size(); done += kUrbBytes)
        moved +=
            host.Bulk(kEpBulkOut, data.data() + done, ULONG(std::min<size_t>(kUrbBytes, data.size() - done)));
    host.Bulk(kEpBulkOut, nullptr, 0); // the file's size is a whole number of packets: end with a ZLP
    const double write = Seconds(start);
    if (moved != data.size())
        return {-1, -1};
    host.Vendor(true, kRqGetStatus, nullptr, 0);

    host.SetName(name);
    uint8_t reply[6] = {};
    host.Vendor(true, kRqOpenRead, reply, 6);
    std::vector<uint8_t> back(GetLe32(reply + 2));
    start = Clock::now();
    for (size_t done = 0; done < back.size(); done += kUrbBytes)
        host.Bulk(kEpBulkIn, back.data() + done, ULONG(std::min<size_t>(kUrbBytes, back.size() - done)));
    const double read = Seconds(start);
    if (back != data)
        return {-1, -1}; // a figure of a failed transfer would mean nothing
    return {write, read};
}

std::pair<double, double> FileBaseline(const fs::path& path, const std::vector<uint8_t>& data) {
    auto start = Clock::now();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    const double write = Seconds(start);
    std::vector<char> back(data.size());
    start = Clock::now();
    std::ifstream(path, std::ios::binary).read(back.data(), std::streamsize(back.size()));
    return {write, Seconds(start)};
}

int Failed(int port, const fs::path& dir) {
    std::printf("  FAILED: the file did not go through whole or did not read back the same\n");
    UsbUnplugPort(port);
    fs::remove_all(dir);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "qv70-bench-usb";
    fs::remove_all(dir);
    fs::create_directories(dir);

    UnitConfig config;
    config.cardPath = (dir / "bench.card").string();
    config.sizeMb = 128;
    int port = 0;
    PlugSimulatedUnit(SimUnit::Create(config), &port);
    Host host(NtPhysicalDeviceObject(UsbPortDevice(port)));

    std::vector<uint8_t> data(64u << 20);
    uint32_t x = 1;
    for (auto& b : data)
        b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);

    // Timing model off: best of three.
    double bestWrite = 1e9, bestRead = 1e9, fileWrite = 1e9, fileRead = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto [w, r] = RoundTrip(host, "BENCH.WAV", data);
        if (w < 0)
            return Failed(port, dir);
        const auto [fw, fr] = FileBaseline(dir / "baseline.bin", data);
        bestWrite = std::min(bestWrite, w);
        bestRead = std::min(bestRead, r);
        fileWrite = std::min(fileWrite, fw);
        fileRead = std::min(fileRead, fr);
    }
    const double mb = double(data.size()) / 1e6;
    std::printf("timing off, %.0f MB file, URBs of %u KiB:\n", mb, kUrbBytes / 1024);
    std::printf("  write %8.1f MB/s  = %.2f x plain file write (%.1f MB/s), %.2f x target 300 MB/s\n",
                mb / bestWrite, fileWrite / bestWrite, mb / fileWrite,
                mb / bestWrite / (kTargetNoTiming / 1e6));
    std::printf("  read  %8.1f MB/s  = %.2f x plain file read  (%.1f MB/s), %.2f x target 300 MB/s\n",
                mb / bestRead, fileRead / bestRead, mb / fileRead, mb / bestRead / (kTargetNoTiming / 1e6));

    // Full-speed timing: 2.4 MB each way (about two seconds each).
    UsbSetFullSpeedTiming(true);
    std::vector<uint8_t> small(data.begin(), data.begin() + 2 * 1216000 - (2 * 1216000) % 64);
    const auto [w, r] = RoundTrip(host, "TIMED.WAV", small);
    if (w < 0)
        return Failed(port, dir);
    const double smallMb = double(small.size()) / 1e6;
    std::printf("full-speed timing, %.2f MB file:\n", smallMb);
    std::printf("  write %6.3f MB/s = %.3f x bus ceiling 1.216 MB/s (target 0.95)\n", smallMb / w,
                small.size() / w / kFullSpeedCeiling);
    std::printf("  read  %6.3f MB/s = %.3f x bus ceiling 1.216 MB/s (target 0.95)\n", smallMb / r,
                small.size() / r / kFullSpeedCeiling);
    UsbUnplugPort(port);
    fs::remove_all(dir);
    return 0;
}
