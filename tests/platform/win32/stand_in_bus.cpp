#include "stand_in_bus.h"

#include "io_manager.h"
#include "pnp_manager.h"
#include "usb_bus.h"

#include <cstdlib>
#include <fstream>

namespace qv70::test {

void ConfigureSimulatedUnits(const std::string& folder, int units) {
    const std::string path = folder + "/sim.conf";
    std::ofstream config(path);
    for (int i = 0; i < units; ++i)
        config << "unit model=QV-70R id=" << i << "\n";
    config.close();
    // Overwrite is 1, so any earlier QV70_SIM_CONFIG is replaced; a units value of zero or less
    // writes an empty file.
    setenv("QV70_SIM_CONFIG", path.c_str(), 1);
}

bool UnplugUnit(int port) {
    return NT_SUCCESS(UsbUnplugPort(port));
}

bool ReplugUnit(int port) {
    return NT_SUCCESS(UsbReplugPort(port));
}

size_t OpenKernelHandles() {
    return NtIoOpenHandles();
}

size_t LoadedDriverCount() {
    return NtLoadedDrivers().size();
}

} // namespace qv70::test
