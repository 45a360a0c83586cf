// Throughput and request cost of the driver QV70_USB, loaded from its module
// and driven through the stand-in I/O manager as the device library drives it.
//
// File data, timing model off: a 32 MB file written in requests of 16 KiB (as
// the manager writes) and read back, against the 200 MB/s target and against
// writing and reading the same bytes to a plain file (the machine's copy
// ceiling). Full-speed timing: against the bus's physical ceiling of 19
// packets of 64 bytes a 1 ms frame (1.216 MB/s), target 0.95 of it.
// Control requests: one IOCTL_QV70_GET_STATUS round trip against the same
// vendor request sent straight to the bus, target under 20 microseconds.
//
//   bench_driver [SCRATCH_FOLDER]
#include "device_interface.h"
#include "io_manager.h"
#include "pnp_manager.h"
#include "qv70_ioctl.h"
#include "sim_backend.h"
#include "sim_unit.h"
#include "usb_bus.h"
#include "usbd_lib.h"

#include "irp.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The hardware id under which main registers the QV70_USB module, before plugging the simulated
// unit.
constexpr char kHardwareId[] = "USB\\VID_1209&PID_0001";
constexpr double kTargetNoTiming = 200e6;              // bytes a second
// 19 packets of 64 bytes in each 1 ms frame: 19 × 64 × 1000 = 1,216,000 bytes a second.
constexpr double kFullSpeedCeiling = 19.0 * 64 * 1000; // bytes a second
constexpr double kTargetRoundTripUs = 20;
// Every file request is 16 KiB at most; with 32 MiB of data the file is 2048 requests in each
// direction.
constexpr size_t kPiece = 16384;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// An empty path means no unit interface is present, and main reads that as the driver having
// failed to start.
std::u16string UnitPath() {
    auto paths = NtQueryPresentInterfaces(kQv70DeviceInterfaceClass);
    return paths.empty() ? std::u16string() : paths.front();
}

std::u16string FilePath(const std::string& name) {
    // Each byte of the name is widened to one char16_t, so "BENCH.WAV" becomes nine code units
    // after the backslash.
    std::u16string path = UnitPath() + u"\\";
    for (char c : name)
        path += char16_t(c);
    return path;
}

// Prints the status name when it fails and returns whether it succeeded, so a call can be checked
// and tested in one expression.
bool Check(NTSTATUS status, const char* what) {
    if (!NT_SUCCESS(status))
        std::printf("  %s failed: %s\n", what, NtStatusName(status));
    return NT_SUCCESS(status);
}

// Failures are ignored, including the result of the delete request itself, so clearing a file that
// does not exist yet costs nothing.
void Delete(const std::string& name) {
    HANDLE control = nullptr;
    if (!NT_SUCCESS(NtIoOpen(UnitPath(), GENERIC_READ | GENERIC_WRITE, &control)))
        return;
    uint8_t word[2];
    ULONG returned = 0;
    NtIoControl(control, IOCTL_QV70_DELETE_FILE, name.data(), ULONG(name.size()), word, 2, &returned);
    NtIoClose(control);
}

// Writes `data` as one file in pieces and reads it back; the seconds of each (negative on failure).
std::pair<double, double> RoundTrip(const std::string& name, const std::vector<uint8_t>& data) {
    // Deleting first lets each of the repeated runs write into a fresh file instead of one left
    // behind by the run before.
    Delete(name);
    HANDLE handle = nullptr;
    if (!Check(NtIoOpen(FilePath(name), GENERIC_WRITE, &handle), "open for writing"))
        return {-1, -1};
    auto start = Clock::now();
    ULONG n = 0;
    // std::min trims the last piece when the size is not a multiple of kPiece; the first failed
    // write stops the loop, but the end of the write is still sent.
    for (size_t done = 0; done < data.size(); done += kPiece)
        if (!Check(NtIoWrite(handle, data.data() + done, ULONG(std::min(kPiece, data.size() - done)), &n),
                   "write"))
            break;
    Check(NtIoControl(handle, IOCTL_QV70_END_WRITE, nullptr, 0, nullptr, 0, &n), "end of write");
    // The write time covers every piece and IOCTL_QV70_END_WRITE but not the open or the close;
    // the read time below likewise leaves out the open.
    const double write = Seconds(start);
    NtIoClose(handle);

    if (!Check(NtIoOpen(FilePath(name), GENERIC_READ, &handle), "open for reading"))
        return {-1, -1};
    std::vector<uint8_t> back(data.size());
    start = Clock::now();
    for (size_t done = 0; done < back.size(); done += kPiece)
        if (!Check(NtIoRead(handle, back.data() + done, ULONG(std::min(kPiece, back.size() - done)), &n),
                   "read"))
            break;
    const double read = Seconds(start);
    NtIoClose(handle);
    // A mismatch is only printed: the times are still returned, and only a failed open yields the
    // negative pair.
    if (back != data)
        std::printf("  read-back MISMATCH\n");
    return {write, read};
}

// Writes and reads the same bytes in the same piece sizes through a plain file, giving the copy
// ceiling that the driver's figures are compared with.
std::pair<double, double> FileBaseline(const fs::path& path, const std::vector<uint8_t>& data) {
    auto start = Clock::now();
    {
        std::ofstream out(path, std::ios::binary);
        for (size_t done = 0; done < data.size(); done += kPiece)
            out.write(reinterpret_cast<const char*>(data.data() + done),
                      std::streamsize(std::min(kPiece, data.size() - done)));
    }
    const double write = Seconds(start);
    std::vector<char> back(data.size());
    start = Clock::now();
    {
        std::ifstream in(path, std::ios::binary);
        for (size_t done = 0; done < back.size(); done += kPiece)
            in.read(back.data() + done, std::streamsize(std::min(kPiece, back.size() - done)));
    }
    return {write, Seconds(start)};
}

// The bare bus: the status vendor request sent to the unit's PDO as the driver sends it.
double BusRoundTripUs(PDEVICE_OBJECT pdo, int count) {
    // Each request builds its URB, event and IRP anew, as the driver would, so this setup cost
    // appears in both figures being compared.
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        uint8_t word[2];
        URB urb;
        UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, 0xFF, 0, 0, word,
                              nullptr, 2, nullptr);
        KEVENT event;
        IO_STATUS_BLOCK iosb{};
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, pdo, nullptr, 0, nullptr, 0,
                                                 TRUE, &event, &iosb);
        // Argument1 of the next stack location carries the URB to the bus, the way USB internal
        // requests pass it.
        IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &urb;
        // The wait happens only on STATUS_PENDING; a request completed at once needs no wait.
        if (IoCallDriver(pdo, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    }
    return Seconds(start) * 1e6 / count;
}

// One handle serves every request, so the average covers only the control round trip; -1 means the
// unit could not be opened.
double DriverRoundTripUs(int count) {
    HANDLE control = nullptr;
    if (!Check(NtIoOpen(UnitPath(), GENERIC_READ | GENERIC_WRITE, &control), "open"))
        return -1;
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        uint8_t word[2];
        ULONG returned = 0;
        // The result is not checked: this loop measures cost, and the status word itself is not
        // used.
        NtIoControl(control, IOCTL_QV70_GET_STATUS, nullptr, 0, word, 2, &returned);
    }
    const double us = Seconds(start) * 1e6 / count;
    NtIoClose(control);
    return us;
}

} // namespace

int main(int argc, char** argv) {
    // With no argument the folder has a fixed name, and it is removed and made again here, so
    // leftovers from an earlier run do not carry over.
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "qv70-bench-driver";
    fs::remove_all(dir);
    fs::create_directories(dir);

    // The registration must come before the plug, so that the module is there for the unit's
    // hardware id when it appears.
    NtRegisterDriverForHardwareId(kHardwareId, QV70_USB_MODULE);
    qv70::unitsim::UnitConfig config;
    config.cardPath = (dir / "bench.card").string();
    config.sizeMb = 128;
    // PlugSimulatedUnit fills in the port, which later serves to reach the unit's PDO and to
    // unplug it.
    int port = 0;
    if (!Check(qv70::unitsim::PlugSimulatedUnit(qv70::unitsim::SimUnit::Create(config), &port), "plug") ||
        UnitPath().empty()) {
        std::printf("QV70_USB did not start\n");
        return 1;
    }

    std::vector<uint8_t> data(32u << 20);
    uint32_t x = 1;
    for (auto& b : data)
        b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);

    // Starting at 1e9 seconds makes the first run's times win the first std::min, so the best of
    // three runs is what gets reported.
    double bestWrite = 1e9, bestRead = 1e9, fileWrite = 1e9, fileRead = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto [w, r] = RoundTrip("BENCH.WAV", data);
        const auto [fw, fr] = FileBaseline(dir / "baseline.bin", data);
        // Only a failure of the driver's round trip stops the benchmark; the plain file baseline
        // is not checked.
        if (w < 0 || r < 0)
            return 1;
        bestWrite = std::min(bestWrite, w);
        bestRead = std::min(bestRead, r);
        fileWrite = std::min(fileWrite, fw);
        fileRead = std::min(fileRead, fr);
    }
    const double mb = double(data.size()) / 1e6;
    std::printf("timing off, %.1f MB file in requests of %zu KiB:\n", mb, kPiece / 1024);
    // The time ratio file/driver is the driver's speed relative to the plain file: 0.05 s against
    // 0.10 s prints 0.50 x.
    std::printf("  write %8.1f MB/s = %.2f x target 200 MB/s, %.2f x plain file write (%.1f MB/s)\n",
                mb / bestWrite, mb / bestWrite / (kTargetNoTiming / 1e6), fileWrite / bestWrite,
                mb / fileWrite);
    std::printf("  read  %8.1f MB/s = %.2f x target 200 MB/s, %.2f x plain file read  (%.1f MB/s)\n",
                mb / bestRead, mb / bestRead / (kTargetNoTiming / 1e6), fileRead / bestRead, mb / fileRead);

    const int count = 20000;
    // The same request goes straight to the PDO, skipping the driver, so driver / bus shows what
    // the driver adds to each request.
    const double bus = BusRoundTripUs(NtPhysicalDeviceObject(UsbPortDevice(port)), count);
    const double driver = DriverRoundTripUs(count);
    std::printf("control request round trip (IOCTL_QV70_GET_STATUS, %d requests):\n", count);
    std::printf("  driver %6.2f us = %.2f x bare bus request (%.2f us), %.2f x target 20 us\n", driver,
                driver / bus, bus, driver / kTargetRoundTripUs);

    UsbSetFullSpeedTiming(true);
    // 2 × 1,216,000 bytes is two seconds of payload at the bus ceiling; a write taking 2.1 s gives
    // 2432000 / 2.1 / 1216000 = 0.952 of it.
    std::vector<uint8_t> small(data.begin(), data.begin() + 2 * 1216000);
    const auto [w, r] = RoundTrip("TIMED.WAV", small);
    const double smallMb = double(small.size()) / 1e6;
    std::printf("full-speed timing, %.2f MB file:\n", smallMb);
    std::printf("  write %6.3f MB/s = %.3f x bus ceiling 1.216 MB/s (target 0.95)\n", smallMb / w,
                small.size() / w / kFullSpeedCeiling);
    std::printf("  read  %6.3f MB/s = %.3f x bus ceiling 1.216 MB/s (target 0.95)\n", smallMb / r,
                small.size() / r / kFullSpeedCeiling);
    // Timing goes back off before the unit is unplugged and the scratch folder removed.
    UsbSetFullSpeedTiming(false);
    UsbUnplugPort(port);
    fs::remove_all(dir);
    return 0;
}
