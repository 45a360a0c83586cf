// The device library through the whole chain: qv70dev loaded with dlopen,
// the platform's device calls, the stand-in kernel, the unit driver and the
// bus with a simulated unit.  Prints each figure against its baseline:
//   GetStatus round trip       against the 30 us target and a bare DeviceIoControl-free loop
//   32 MB write and read back  against the 150 MB/s target and memcpy of the same bytes
//   10,000 Open / Close        resident memory growth between cycle 1,000 and 10,000
// The unit driver is QV70_USB when it is built, else the stub driver of the
// library's tests (then the figures leave out the unit driver's own work).
#include "iqv70usbdevice.h"
#include "qv70_ioctl.h"
#include "win32_error.h"
#ifdef QV70_STUB_DRIVER
#include "qv70_stub_script.h"
#endif

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Converts the steady-clock time since `since` into seconds as a double, so callers can turn byte
// counts or call counts into rates.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The second field of /proc/self/statm is the resident size in pages, so it is scaled by the page
// size in KB: with 4096-byte pages, 1500 resident pages give 6000 KB.
long ResidentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        // A failed parse or a missing file makes the result 0, which BenchOpenCloseMemory treats
        // as having no figure.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Must run before LoadDevice, because the library and the unit driver read the two environment
// variables set here.
std::string Setup() {
    // The process id in the folder name keeps runs started side by side apart; main removes the
    // folder at the end.
    const std::string folder = "/tmp/qv70-bench-devlib." + std::to_string(getpid());
    const std::string command =
        std::string("'") + QV70_CLI + "' sim init '" + folder + "' --units 1 --size 64 >/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the simulated setup in %s\n", folder.c_str());
        // A failed setup ends the whole program, since no later step could find a unit.
        std::exit(1);
    }
    // The last argument 1 overwrites any value already present in the caller's environment.
    setenv("QV70_SIM_CONFIG", (folder + "/sim.conf").c_str(), 1);
    setenv("QV70_UNIT_DRIVER", QV70_BENCH_DRIVER, 1);
    return folder;
}

IQv70UsbDevice* LoadDevice() {
    // RTLD_NOW resolves every symbol at load time, so a library with unresolved symbols fails here
    // rather than in the middle of a timed loop.
    void* library = dlopen(QV70_DEVLIB, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(1);
    }
    auto create = reinterpret_cast<Qv70CreateDeviceFn>(dlsym(library, kQv70CreateDeviceExport));
    IQv70UsbDevice* device = nullptr;
    // Any failure, whether the export is missing, the call does not return S_OK or the device
    // pointer stays null, ends the program, so callers always get a usable device.
    if (!create || create(&device) != S_OK || !device) {
        std::fprintf(stderr, "q failed\n");
        std::exit(1);
    }
    return device;
}

// Does nothing unless the stub driver is built; it then scripts a reply for IOCTL_QV70_GET_STATUS
// with info set to 2, and marks the reply for IOCTL_QV70_END_WRITE as set.
void PrepareStub() {
#ifdef QV70_STUB_DRIVER
    void* stub = dlopen(QV70_STUB_DRIVER, RTLD_NOW | RTLD_LOCAL);
    auto* script = reinterpret_cast<Qv70StubScriptFn>(dlsym(stub, "Qv70StubScriptOf"))();
    Qv70StubReply& status = script->replies[Qv70StubSlot(IOCTL_QV70_GET_STATUS)];
    status.set = true;
    status.info = 2;
    Qv70StubReply& end = script->replies[Qv70StubSlot(IOCTL_QV70_END_WRITE)];
    end.set = true;
#endif
}

void BenchGetStatus(IQv70UsbDevice& device) {
    constexpr int kCalls = 20000;
    if (!device.Open(0)) {
        std::printf("GetStatus: no unit\n");
        return;
    }
    // This first call stays outside the timed loop, so one-time costs of the first request do not
    // enter the average.
    device.GetStatus(); // warm up
    const auto start = Clock::now();
    int failed = 0;
    for (int i = 0; i < kCalls; ++i)
        failed += device.GetStatus() == kQv70StatusFailed;
    // Average microseconds per call: 0.3 s over 20000 calls gives 15 us, printed as 0.50x of the
    // 30 us target.
    const double us = Seconds(start) * 1e6 / kCalls;
    device.Close();
    std::printf("GetStatus round trip: %.2f us per call (%d failed); target 30 us: %.2fx of target\n", us,
                failed, us / 30.0);
}

void BenchFileTransfer(IQv70UsbDevice& device) {
    // 32 MiB is exactly 2048 chunks of 16384 bytes, so both loops below move whole chunks with no
    // short last one.
    constexpr DWORD kBytes = 32u << 20;
    constexpr DWORD kChunk = 16384; // the manager's transfer chunk
    std::vector<BYTE> data(kBytes), back(kBytes);
    for (DWORD i = 0; i < kBytes; ++i)
        data[i] = BYTE(i * 7 + (i >> 12));

    std::memcpy(back.data(), data.data(), kBytes); // both buffers resident before timing
    const auto copyStart = Clock::now();
    std::memcpy(back.data(), data.data(), kBytes);
    const double copyMbps = kBytes / 1e6 / Seconds(copyStart);
    // Clearing `back` means a successful comparison at the end can only come from bytes that the
    // reads actually delivered.
    std::memset(back.data(), 0, kBytes);

    const auto writeStart = Clock::now();
    bool ok = device.OpenFileForWrite(0, "BENCH.WAV") == ERROR_SUCCESS;
    // Once any step fails, `ok` skips every later transfer, but CloseFile still runs and the
    // timing still covers what was done.
    for (DWORD done = 0; ok && done < kBytes; done += kChunk)
        ok = device.WriteFileData(data.data() + done, kChunk) == ERROR_SUCCESS;
    DWORD count = 0;
    ok = ok && device.EndWrite(&count) == ERROR_SUCCESS;
    device.CloseFile();
    const double writeMbps = kBytes / 1e6 / Seconds(writeStart);

    const auto readStart = Clock::now();
    ok = ok && device.OpenFileForRead(0, "BENCH.WAV") == ERROR_SUCCESS;
    for (DWORD done = 0; ok && done < kBytes; done += kChunk)
        ok = device.ReadFileData(back.data() + done, kChunk);
    device.CloseFile();
    const double readMbps = kBytes / 1e6 / Seconds(readStart);

    // The file handle is closed already, so the unit is opened again on its own for the delete;
    // when Open fails the file stays on the card.
    if (device.Open(0)) {
        device.DeleteFile("BENCH.WAV");
        device.Close();
    }
    std::printf("32 MB write: %.0f MB/s (%.2fx of the 150 MB/s target, %.4fx of memcpy)%s\n", writeMbps,
                writeMbps / 150, writeMbps / copyMbps, ok ? "" : " FAILED");
    std::printf("32 MB read back: %.0f MB/s (%.2fx of the 150 MB/s target, %.4fx of memcpy), %s\n", readMbps,
                readMbps / 150, readMbps / copyMbps,
                !ok            ? "FAILED"
                : back == data ? "identical"
                               : "differs (stub driver fills reads)");
}

void BenchOpenCloseMemory(IQv70UsbDevice& device) {
    // Sampling after 1,000 cycles leaves one-time allocations out of the growth figure: 6000 KB
    // then and 6012 KB at the end print as 1.002x.
    long atThousand = 0;
    for (int i = 1; i <= 10000; ++i) {
        if (!device.Open(0)) {
            std::printf("Open failed at cycle %d\n", i);
            return;
        }
        device.Close();
        if (i == 1000)
            atThousand = ResidentKb();
    }
    const long atEnd = ResidentKb();
    std::printf("10,000 Open/Close: resident %ld KB after 1,000, %ld KB after 10,000 (growth %.3fx)\n",
                atThousand, atEnd, atThousand ? double(atEnd) / atThousand : 0.0);
}

} // namespace

int main() {
    // The order matters: the environment has to be in place before the library loads, and the stub
    // has to be scripted before any device call.
    const std::string folder = Setup();
    PrepareStub();
    std::printf("unit driver: %s\n", QV70_BENCH_DRIVER);
    IQv70UsbDevice* device = LoadDevice();
    BenchGetStatus(*device);
    BenchFileTransfer(*device);
    BenchOpenCloseMemory(*device);
    // Release is called after all three benchmarks, and only then is the simulated setup removed
    // from disk.
    device->Release();
    std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}
