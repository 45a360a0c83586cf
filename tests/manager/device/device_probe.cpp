// A program that binds the device library the way the manager does and
// reports what it got.  The binding tests copy it, with a stand-in library,
// into a folder of their own and run it there.
//
//   device_probe [LIBRARY]
// Takes two holders in turn and prints, for each, whether it is the inert
// object, what Open(0) and GetStatus answer, and whether "qv70dev.so" is
// loaded.  With LIBRARY, that file is installed next to the probe as
// "qv70dev.so" between the two.  Then a holder is left by an exception.
#include "device_library.h"
#include "device_ref.h"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>

namespace {

std::string LibraryPath() {
    return qv70::ProgramFolder().value_or(".") + "/qv70dev.so";
}

bool LibraryLoaded() {
    void* handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

void Report(const char* round) {
    {
        qv70::DeviceRef device;
        std::printf("%s: dummy=%d open=%d status=%u\n", round, device.IsDummy(), device->Open(0),
                    unsigned(device->GetStatus()));
    }
    std::printf("%s: loaded=%d\n", round, LibraryLoaded());
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Report("first");
    if (argc > 1)
        std::filesystem::copy_file(argv[1], LibraryPath());
    Report("second");
    try {
        qv70::DeviceRef device;
        device->Open(0);
        throw std::runtime_error("leaving");
    } catch (const std::exception& e) {
        std::printf("caught: %s\n", e.what());
    }
    std::printf("exit\n");
    return 0;
}
