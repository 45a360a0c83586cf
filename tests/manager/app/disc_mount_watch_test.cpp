// Disc arrival and removal from the mount table: which changes a new table
// gives, that the frame takes them for the CD check, and that the watch of a
// real table starts quietly.
#include "../qt_test_support.h"
#include "disc_mount_watch.h"
#include "disc_mounts.h"
#include "main_frame_rules.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qv70::test {
namespace {

std::vector<std::string> Discs(const std::string& table) {
    std::istringstream in(table);
    return DiscMountPoints(in);
}

TEST(DiscMounts, OnlyDataDiscsCountAndBlanksAreUnescaped) {
    EXPECT_EQ(Discs("/dev/sda1 / ext4 rw 0 0\n"
                    "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
                    "proc /proc proc rw 0 0\n"
                    "/dev/sr1 /media/Sample\\040Disc udf ro 0 0\n"
                    "broken line\n"),
              (std::vector<std::string>{"/media/cdrom", "/media/Sample Disc"}));
}

TEST(DiscMountWatch, ANewDiscArrivesAndAGoneDiscIsRemoved) {
    struct Case {
        std::vector<std::string> before, after;
        std::vector<DeviceEvent> events;
    };
    const Case cases[] = {
        {{}, {"/media/cdrom"}, {DeviceEvent::Arrival}},
        {{"/media/cdrom"}, {}, {DeviceEvent::RemoveComplete}},
        {{"/media/cdrom"}, {"/media/cdrom"}, {}},
        {{"/a"}, {"/b"}, {DeviceEvent::RemoveComplete, DeviceEvent::Arrival}},
    };
    for (const Case& c : cases) {
        const std::vector<DeviceChange> changes = DiscChanges(c.before, c.after);
        ASSERT_EQ(changes.size(), c.events.size());
        for (std::size_t i = 0; i < changes.size(); ++i) {
            EXPECT_EQ(changes[i].event, c.events[i]);
            // What the frame answers with a look at the CD drive.
            EXPECT_EQ(DecideDeviceChange(changes[i]), DeviceChangeAction::CheckCdMedia);
        }
    }
}

TEST(DiscMountWatch, WatchesTheSystemTableAndNotAMissingOne) {
    QtApp();
    EXPECT_TRUE(DiscMountWatch(kMountTable).Watching());
    EXPECT_FALSE(DiscMountWatch("/nonexistent/mounts").Watching());
}

} // namespace
} // namespace qv70::test
