// DiscMountWatch: disc arrival and removal on Linux. The kernel marks the
// mount table readable as an exception (POLLPRI) whenever a file system is
// mounted or unmounted; the watch then reads the table again and, when the
// set of mounted data discs changed, posts the volume-media change the frame
// listens for (an arrival for a new disc, a removal for a disc gone).
#pragma once

#include "device_change.h"

#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace qv70 {

// The changes between two lists of mounted disc roots: one arrival per new
// root, one removal per root gone, each a volume's media change.
std::vector<DeviceChange> DiscChanges(const std::vector<std::string>& before,
                                      const std::vector<std::string>& after);

class DiscMountWatch {
public:
    // Watches `mountTable`; a table that cannot be opened is not watched.
    explicit DiscMountWatch(std::string mountTable);
    ~DiscMountWatch();
    DiscMountWatch(const DiscMountWatch&) = delete;
    DiscMountWatch& operator=(const DiscMountWatch&) = delete;

    bool Watching() const { return m_fd >= 0; }

private:
    std::vector<std::string> ReadDiscs();
    void OnTableChanged();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<std::string> m_discs;
};

} // namespace qv70
