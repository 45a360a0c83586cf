// The stand-in bus as the main view's tests use it: plug simulated units for
// one test and pull them all again afterwards. Plain types only, so that the
// tests' own translation units need not see the kernel's declarations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv70::test {

// Plugs the units of `configLines` ("model=QV-70A id=3 ...", one unit each)
// in order; returns their port numbers (empty when the configuration was
// refused, with the reason in *error).
std::vector<int> PlugSimulatedUnits(const std::string& folder, const std::vector<std::string>& configLines,
                                    std::string* error);
bool UnplugPort(int port);
// The unit's clock stands still: a playback it starts never ends by itself.
void FreezeUnitClock(int port);
// The low byte of the unit's operating status from now on (0x80 on a model
// of code 0: the unit answers "stopping" for ever).
void HoldOperatingBits(int port, std::uint8_t low);
// Whether the unit on `port` is playing or recording.
bool UnitActive(int port);
// The unit's test outputs: LEDs (bit k = LED k + 1), busy contact, front LED.
struct UnitOutputState {
    std::uint8_t leds = 0;
    bool busy = false;
    bool front = false;
    bool operator==(const UnitOutputState&) const = default;
};
UnitOutputState UnitOutputs(int port);
// The file the unit plays ("" when it plays nothing) and where a test
// playback goes (true: MESSAGE, false: BGM).
struct UnitPlayback {
    std::string file;
    bool routeMessage = false;
};
UnitPlayback UnitPlaying(int port);

} // namespace qv70::test
