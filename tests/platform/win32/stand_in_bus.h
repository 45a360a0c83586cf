// The stand-in kernel's bus, for tests whose translation units see the
// user-mode declarations only (as user-mode code, they include no kernel header).
#pragma once

#include <string>

namespace qv70::test {

// Writes a configuration of `units` simulated units without cards into
// `folder` and points QV70_SIM_CONFIG at it; call before the first device
// call of the process.
void ConfigureSimulatedUnits(const std::string& folder, int units);
// Pulls the cable of port `port` / plugs it in again; true on success.
bool UnplugUnit(int port);
bool ReplugUnit(int port);
// Open handles in the stand-in I/O manager.
size_t OpenKernelHandles();
// Driver modules the kernel has loaded.
size_t LoadedDriverCount();

} // namespace qv70::test
