/*
 * Turns changes of the mount table into device-change notifications. The constructor opens the
 * table, reads the first list of disc roots and arms a Qt notifier on the descriptor's exception
 * condition. Each time the notifier fires, OnTableChanged reads the table again, compares it with
 * the stored list through DiscChanges, keeps the new list and posts each change. The destructor
 * drops the notifier before closing the descriptor it watches.
 */
#include "disc_mount_watch.h"

#include "disc_mounts.h"

#include <QSocketNotifier>

#include <algorithm>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace qv70 {

namespace {

DeviceChange VolumeMediaChange(DeviceEvent event) {
    DeviceChange change;
    change.event = event;
    change.type = DeviceType::Volume;
    change.media = true;
    return change;
}

bool Holds(const std::vector<std::string>& roots, const std::string& root) {
    return std::find(roots.begin(), roots.end(), root) != roots.end();
}

} // namespace

std::vector<DeviceChange> DiscChanges(const std::vector<std::string>& before,
                                      const std::vector<std::string>& after) {
    std::vector<DeviceChange> changes;
    // Removals are listed before arrivals, and a root in both lists gives nothing: [a, b] before
    // and [b, c] after give one removal, then one arrival.
    for (const std::string& root : before)
        if (!Holds(after, root))
            changes.push_back(VolumeMediaChange(DeviceEvent::RemoveComplete));
    for (const std::string& root : after)
        if (!Holds(before, root))
            changes.push_back(VolumeMediaChange(DeviceEvent::Arrival));
    return changes;
}

DiscMountWatch::DiscMountWatch(std::string mountTable) {
    m_fd = ::open(mountTable.c_str(), O_RDONLY | O_CLOEXEC);
    // A failed open leaves m_fd negative, with no notifier and an empty list, so Watching()
    // answers false and nothing is ever posted.
    if (m_fd < 0)
        return;
    m_discs = ReadDiscs();
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Exception);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { OnTableChanged(); });
}

DiscMountWatch::~DiscMountWatch() {
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

// Reading the table from its start also clears the kernel's mark.
std::vector<std::string> DiscMountWatch::ReadDiscs() {
    std::string text;
    char buffer[4096];
    // When the seek fails, the text stays empty and the table reads as holding no discs.
    if (::lseek(m_fd, 0, SEEK_SET) == 0) {
        ssize_t got;
        while ((got = ::read(m_fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, std::size_t(got));
    }
    std::istringstream table(text);
    return DiscMountPoints(table);
}

void DiscMountWatch::OnTableChanged() {
    std::vector<std::string> discs = ReadDiscs();
    const std::vector<DeviceChange> changes = DiscChanges(m_discs, discs);
    // The new list replaces the old one before posting, so the next change is measured against
    // this read.
    m_discs = std::move(discs);
    for (const DeviceChange& change : changes)
        DeviceNotifications().Post(change);
}

} // namespace qv70
