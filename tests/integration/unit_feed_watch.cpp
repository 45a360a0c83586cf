// A session that only listens: the manager's device-change feed for the
// unit's interface, printed line by line while the kernel runs.
//
//   arrival PATH / removal PATH   as the feed delivers them
//   present N                     at boot, and for each "units" line read
//
// Ends at the end of its standard input, or after a minute at the latest so
// that a test waiting on it never hangs.
#include "device_change.h"
#include "kernel_session.h"
#include "unit_interface_notifications.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

constexpr unsigned kLifetimeSeconds = 60;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class PrintingSink : public qv70::DeviceChangeSink {
public:
    bool OnDeviceChange(const qv70::DeviceChange& change) override {
        if (change.event != qv70::DeviceEvent::Other)
            Say((change.event == qv70::DeviceEvent::Arrival ? "arrival " : "removal ") + change.devicePath);
        return true;
    }
};

void SayPresent() {
    Say("present " + std::to_string(qv70::win32::PresentInterfacePaths(qv70::kQv70InterfaceClass).size()));
}

} // namespace

int main() {
    alarm(kLifetimeSeconds);
    PrintingSink sink;
    qv70::DeviceNotifications().Attach(&sink);
    {
        qv70::UnitInterfaceNotifications notifications;
        SayPresent(); // boots the kernel: its units arrive through the feed too
        for (std::string line; std::getline(std::cin, line);)
            if (line == "units")
                SayPresent();
    }
    qv70::DeviceNotifications().Attach(nullptr);
    return 0;
}
