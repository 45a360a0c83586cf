// The main frame's placement, resources and its answer to device changes.
#include "frame_device_change.h"
#include "long_operation.h"
#include "main_frame_resources.h"
#include "main_frame_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv70 {
namespace {

// The expected rectangles fit a margin of one twentieth of each side, truncated, and a size of
// eighteen such margins: 1366/20 = 68 and 68*18 = 1224, where 1366*9/10 would give 1229. On a 9x9
// screen 9/20 = 0, so every field is zero.
TEST(MainFrameRect, NineTenthsOfTheScreenCentred) {
    EXPECT_EQ(MainFrameRect(1920, 1080), (FrameRect{96, 54, 1728, 972}));
    EXPECT_EQ(MainFrameRect(1366, 768), (FrameRect{68, 38, 1224, 684})); // truncating divisions
    EXPECT_EQ(MainFrameRect(9, 9), (FrameRect{0, 0, 0, 0}));
}

// Walks every item of every menu and stops at the first one whose command matches. Separators
// carry FrameCommand::None, so asking for None finds a separator.
bool InMenu(FrameCommand command) {
    for (const Menu& menu : MainMenu())
        for (const MenuItem& item : menu.items)
            if (item.command == command)
                return true;
    return false;
}

// Toolbar separators are FrameCommand::None, so None is let through. The next-pane and
// previous-pane keys have no menu entry and are the only accelerators excused. The count of 9
// includes the separators, and the About text is compared exactly as the resource spells it.
TEST(MainFrameResources, EveryToolbarButtonAndAcceleratorHasItsMenuCommand) {
    for (FrameCommand command : ToolbarButtons())
        EXPECT_TRUE(command == FrameCommand::None || InMenu(command));
    for (const Accelerator& a : Accelerators()) {
        const bool paneKey = a.command == FrameCommand::NextPane || a.command == FrameCommand::PrevPane;
        EXPECT_TRUE(paneKey || InMenu(a.command)) << a.keys;
    }
    EXPECT_EQ(ToolbarButtons().size(), 9u);
    EXPECT_EQ(std::string(MainMenu().back().items.front().text), "Version Informaition (QV70man)(&A)...");
}

// A separator is an item with null text. It must come with None, and any item with text must carry
// a real command.
TEST(MainFrameResources, SeparatorsCarryNoCommandAndItemsNoNullCommand) {
    for (const Menu& menu : MainMenu())
        for (const MenuItem& item : menu.items)
            EXPECT_EQ(item.text == nullptr, item.command == FrameCommand::None);
}

// Counts opens and closes so a test can tell whether the drive was looked at at all. openWorks =
// false makes Open fail, standing in for an absent drive, and media sets what MediaPresent
// reports.
class FakeCd : public CdAudioDevice {
public:
    bool Open() override {
        ++opens;
        return openWorks;
    }
    bool MediaPresent() override { return media; }
    bool Close() override {
        ++closes;
        return true;
    }
    bool openWorks = true;
    bool media = false;
    int opens = 0;
    int closes = 0;
};

// Arrival and RemoveComplete on a volume with media are the two changes that reach the CD check.
// Unnamed fields keep their defaults.
DeviceChange VolumeMedia(DeviceEvent event) {
    return {.event = event, .type = DeviceType::Volume, .media = true};
}

// OnDeviceChange answers true for every case, including those it ignores. With the fake's default
// of no media, each change that opens the drive also calls the browse callback exactly once.
TEST(FrameDeviceChange, OnlyAVolumeMediaChangeLooksAtTheCdDrive) {
    struct Case {
        DeviceChange change;
        bool checksCd;
    };
    const Case cases[] = {
        {VolumeMedia(DeviceEvent::Arrival), true},
        {VolumeMedia(DeviceEvent::RemoveComplete), true},
        {VolumeMedia(DeviceEvent::Other), false},
        {{.event = DeviceEvent::Arrival, .type = DeviceType::Volume, .media = false}, false},
        {{.event = DeviceEvent::Arrival,
          .type = DeviceType::DeviceInterface,
          .interfaceClass = kQv70InterfaceClass},
         false},
        {{.event = DeviceEvent::RemoveComplete, .type = DeviceType::Other}, false},
    };
    // A fresh fake and frame for each case, so counts never carry over from one case to the next.
    for (const Case& c : cases) {
        FakeCd cd;
        int browses = 0;
        FrameDeviceChange frame(cd, [&] { ++browses; });
        EXPECT_TRUE(frame.OnDeviceChange(c.change));
        EXPECT_EQ(cd.opens, c.checksCd ? 1 : 0);
        EXPECT_EQ(browses, c.checksCd ? 1 : 0);
    }
}

// When media is present the drive is closed after the check and no folder is asked for. When Open
// fails, OnDeviceChange returns false and still does not browse.
TEST(FrameDeviceChange, MediaPresentNeedsNoFolderAndAMissingDriveAnswersFalse) {
    FakeCd cd;
    int browses = 0;
    FrameDeviceChange frame(cd, [&] { ++browses; });
    cd.media = true;
    EXPECT_TRUE(frame.OnDeviceChange(VolumeMedia(DeviceEvent::Arrival)));
    EXPECT_EQ(cd.closes, 1);
    cd.openWorks = false;
    EXPECT_FALSE(frame.OnDeviceChange(VolumeMedia(DeviceEvent::RemoveComplete)));
    EXPECT_EQ(browses, 0);
}

// While a LongOperation is alive the check is only remembered: OnIdle opens nothing and
// CheckPending stays true.
TEST(FrameDeviceChange, WaitsForTheEndOfALongOperation) {
    FakeCd cd;
    int browses = 0;
    FrameDeviceChange frame(cd, [&] { ++browses; });
    {
        LongOperation transfer;
        EXPECT_TRUE(frame.OnDeviceChange(VolumeMedia(DeviceEvent::RemoveComplete)));
        frame.OnIdle();
        EXPECT_EQ(cd.opens, 0);
        EXPECT_TRUE(frame.CheckPending());
    }
    // The first idle pass after the operation ends runs the check. The second proves it ran only
    // once and the pending flag was cleared.
    frame.OnIdle();
    frame.OnIdle();
    EXPECT_EQ(browses, 1);
    EXPECT_FALSE(frame.CheckPending());
}

} // namespace
} // namespace qv70
