// The main view's unit connection through its model: tabs, per-model layout,
// the refresh of a unit and what it may rewrite, against simulated units.
#include "main_view_fixture.h"
#include "unit_device_change.h"
#include "unit_interface_notifications.h"

namespace qv70::test {
namespace {

using namespace mainform;

// Buttons that stay hidden while no unit is connected.
constexpr int kUnitButtons[] = {kPlay, kRecord, kStop, kFormat, kStart, kInitializeMedia};

// With no unit the slots keep their numbered labels, nothing is connected and the device index
// stays 0.
TEST_F(MainViewTest, NoUnitNoTabsButtonsHiddenNumberedLabels) {
    view.Open();
    EXPECT_TRUE(view.Tabs().empty());
    EXPECT_TRUE(C(kTabs).items.empty());
    for (int id : kUnitButtons)
        EXPECT_FALSE(C(id).visible) << id;
    for (std::size_t slot = 0; slot < 4; ++slot)
        EXPECT_EQ(SlotLabelShown(slot), "No." + std::to_string(slot + 1) + ":");
    EXPECT_FALSE(view.UnitConnected());
    EXPECT_FALSE(C(kToUnit).enabled);
    EXPECT_FALSE(C(kFromUnit).enabled);
    EXPECT_FALSE(C(kTestMode).visible);
    EXPECT_EQ(context.deviceIndex, 0u);
    EXPECT_TRUE(ui.MessageTexts().empty());
}

TEST_F(MainViewTest, TabsInUnitIdOrderFirstSelected) {
    // Tabs follow unit ids, not plug order: id 0 at device index 1 becomes "QV-70A-1" and comes
    // first, id 3 at index 0 becomes "QV-70A-4"; the first tab's unit is the one connected.
    PlugAndOpen({"model=QV-70A id=3", "model=QV-70A id=0"});
    EXPECT_EQ(view.Tabs(), (std::vector<UnitTab>{{"QV-70A-1", 1}, {"QV-70A-4", 0}}));
    EXPECT_EQ(C(kTabs).items, (std::vector<std::string>{"QV-70A-1", "QV-70A-4"}));
    EXPECT_EQ(C(kTabs).value, 0);
    EXPECT_EQ(context.deviceIndex, 1u);
    EXPECT_TRUE(view.UnitConnected());

    // Choosing a tab switches the device index and refreshes that unit's free space.
    ASSERT_TRUE(view.Select(kTabs, 1));
    EXPECT_EQ(context.deviceIndex, 0u);
    EXPECT_EQ(view.Controls()[PanelId(FormPanel::Unit, kFreeKb)].text, context.freeKilobytesText);
    EXPECT_NE(context.freeKilobytesText, "unknown");
}

TEST_F(MainViewTest, UnitsBeyondTheIdTabsStillGetATab) {
    // Id 20 still gets a tab named from its id, and a second unit with id 0 gets its tab last.
    PlugAndOpen({"model=QV-70A id=20", "model=QV-70A id=0", "model=QV-70A id=0"});
    EXPECT_EQ(view.Tabs(), (std::vector<UnitTab>{{"QV-70A-1", 1}, {"QV-70A-21", 0}, {"QV-70A-1", 2}}));
    ASSERT_TRUE(view.Select(kTabs, 2));
    EXPECT_EQ(context.deviceIndex, 2u);
    EXPECT_TRUE(view.UnitConnected());
}

TEST_F(MainViewTest, ModelTextRenamesTheTabOfTheShownUnitOnly) {
    PlugAndOpen({"model=QV-70R id=0"});
    // A QV-70R's tab is named by its model, with no id suffix.
    EXPECT_EQ(view.Tabs(), (std::vector<UnitTab>{{"QV-70R", 0}}));
    EXPECT_EQ(C(kTabs).items, (std::vector<std::string>{"QV-70R"}));
}

TEST_F(MainViewTest, MixedUnitsEachTabRenamedForItsOwnUnit) {
    PlugAndOpen({"model=QV-70A id=0", "model=MC-70QV id=1"});
    // Before a unit is shown, each tab carries the "QV-70A-n" name from its id; only showing the
    // unit renames its own tab.
    EXPECT_EQ(C(kTabs).items, (std::vector<std::string>{"QV-70A-1", "QV-70A-2"}));
    ASSERT_TRUE(view.Select(kTabs, 1));
    EXPECT_EQ(C(kTabs).items, (std::vector<std::string>{"QV-70A-1", "MC-70QV"}));
    EXPECT_EQ(SlotLabelShown(0), "Announce:");
}

TEST_F(MainViewTest, LayoutPerModel) {
    struct Case {
        const char* model;
        std::array<const char*, 4> labels;
        bool record;        // shown
        bool recordEnabled; // with slot 1 selected
        bool row4;
        bool qv70aExtras;
    } cases[] = {
        {"QV-70S", {"No.1:", "No.2:", "No.3:", "No.4:"}, false, false, true, false},
        {"M-70S", {"No.1:", "No.2:", "No.3:", "No.4:"}, false, false, true, false},
        {"QV-70R", {"No.1:", "No.2:", "No.3:", "No.4:"}, true, true, true, false},
        {"MC-70QV", {"Announce:", "CHIME A:", "CHIME B:", ""}, true, true, false, false},
        {"QV-70A", {"MESSAGE A:", "MESSAGE B:", "BGM A:", "BGM B:"}, true, true, true, true},
    };
    // Each case plugs one unit, connects it, checks the layout, and unplugs the last port so the
    // next case starts with no unit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Plug({std::string("model=") + c.model + " id=0"});
        view.Open();
        ASSERT_TRUE(view.Click(kConnect));
        EXPECT_EQ(context.unitPanel.model, c.model);
        for (std::size_t slot = 0; slot < 4; ++slot)
            EXPECT_EQ(SlotLabelShown(slot), c.labels[slot]);
        for (int id : {kPlay, kStop, kFormat})
            EXPECT_TRUE(C(id).visible);
        EXPECT_EQ(C(kRecord).visible, c.record);
        EXPECT_EQ(C(kRecord).enabled, c.recordEnabled);
        // An MC-70QV has three slots, so its fourth row's button and file field are disabled.
        EXPECT_EQ(C(SlotButtonId(3)).enabled, c.row4);
        EXPECT_EQ(C(CellId(FormPanel::Unit, 3, Column::FileName)).enabled, c.row4);
        for (int id : {kStart, kInitializeMedia, kCapacityGroup})
            EXPECT_EQ(C(id).visible, c.qv70aExtras);
        EXPECT_EQ(view.ProgrammingPanel().model, c.model);
        // The first model radio is checked only for a QV-70R, and while a unit is connected no
        // model radio can be changed.
        EXPECT_TRUE(C(ModelRadioId(FormPanel::Unit, 0)).checked == (std::string(c.model) == "QV-70R"));
        for (std::size_t i = 0; i < kModelRadioCount; ++i)
            EXPECT_FALSE(C(ModelRadioId(FormPanel::Unit, i)).enabled);
        UnplugPort(ports.back());
    }
}

// Record is enabled on slot 0 only; slot 4's button is disabled so its click fails, and focusing a
// programming row's field selects that slot.
TEST_F(MainViewTest, Mc70qvRecordsOnlyIntoItsFirstSlot) {
    PlugAndOpen({"model=MC-70QV id=0"});
    EXPECT_TRUE(C(kRecord).enabled);
    for (int slot : {1, 2}) {
        ASSERT_TRUE(view.Click(SlotButtonId(std::size_t(slot))));
        EXPECT_EQ(view.SelectedSlot(), slot);
        EXPECT_FALSE(C(kRecord).enabled) << slot;
    }
    EXPECT_FALSE(view.Click(SlotButtonId(3))) << "slot 4 is disabled";
    ASSERT_TRUE(view.Focus(CellId(FormPanel::Programming, 0, Column::FileName)));
    EXPECT_EQ(view.SelectedSlot(), 0);
    EXPECT_TRUE(C(kRecord).enabled);
}

TEST_F(MainViewTest, QV70aCardKindReachesTheDocument) {
    // A 16 MB card gives the document media kind 1 and checks the 16 MB radio.
    PlugAndOpen({"model=QV-70A id=0 size=16"});
    EXPECT_EQ(document.MediaKind(), 1);
    EXPECT_EQ(view.SelectedMediaMb(), 16);
    EXPECT_TRUE(C(kCapacity16).checked);
}

TEST_F(MainViewTest, BusyUnitSkipsTheOtherSlotsAndKeepsItsInformationFile) {
    Plug({"model=QV-70R id=0"});
    // The frozen unit clock keeps the playback running until Stop.
    FreezeUnitClock(ports[0]);
    ASSERT_EQ(PutUnitFile(0, "CHIME.WAV", Wave(8820)), ERROR_SUCCESS);
    view.Open();
    ASSERT_EQ(context.unitPanel.rows[0].fileName, "CHIME.WAV");
    const std::optional<std::string> infoBefore = UnitFile(0, "QV70.CSV");
    ASSERT_TRUE(infoBefore);

    // A refresh while the unit plays shows the busy message and skips the rest, yet keeps the
    // connection.
    ASSERT_TRUE(StartPlaying(0, "CHIME.WAV"));
    view.RefreshFromUnit();
    EXPECT_EQ(ui.MessageTexts(), (std::vector<std::string>{
                                     "Cannot get information. \nStop Sonorelay's recording and playback."}));
    EXPECT_TRUE(view.UnitConnected());

    ASSERT_TRUE(view.Click(kStop));
    EXPECT_FALSE(UnitActive(ports[0]));
    // After Stop the unit's information file is unchanged and the row still names the file.
    EXPECT_EQ(UnitFile(0, "QV70.CSV"), infoBefore);
    EXPECT_EQ(context.unitPanel.rows[0].fileName, "CHIME.WAV");
}

TEST_F(MainViewTest, AUnitThatNamesNoModelKeepsTheModelItShowed) {
    PlugAndOpen({"model=QV-70S id=0"});
    ASSERT_EQ(context.unitPanel.model, "QV-70S");
    ASSERT_TRUE(C(kFromUnit).enabled);
    const bool toUnit = C(kToUnit).enabled;
    // With the unit answering this way a refresh gets no model, and the view keeps the model, tab
    // and buttons it had.
    HoldOperatingBits(ports[0], 0x80); // the unit answers "stopping" for ever
    view.RefreshFromUnit();
    EXPECT_TRUE(view.UnitConnected());
    EXPECT_EQ(context.unitPanel.model, "QV-70S");
    EXPECT_EQ(view.Tabs(), (std::vector<UnitTab>{{"QV-70S", 0}}));
    EXPECT_TRUE(C(kPlay).visible);
    EXPECT_TRUE(C(kFromUnit).enabled);
    EXPECT_EQ(C(kToUnit).enabled, toUnit);
    EXPECT_TRUE(C(SlotButtonId(3)).visible);
}

TEST_F(MainViewTest, ARefreshNeverCarriesOneUnitsProjectIntoAnother) {
    Plug({"model=QV-70R id=0", "model=QV-70R id=1"});
    // Unit 0 has a project; unit 1 holds a file that is no information file.
    view.Open();
    context.deviceIndex = 0;
    context.unitPanel.projectName = "ALPHA";
    context.unitPanel.creator = "Anna";
    // Writes unit 0's information file from the panel fields set above.
    ASSERT_TRUE(CQVUsb::WriteUnitInformationFile(false));
    ASSERT_TRUE(SharedDevice()->Open(1));
    ASSERT_EQ(SharedDevice()->DeleteFile("QV70.CSV"), ERROR_SUCCESS);
    SharedDevice()->Close();
    const std::string unreadable = "not,an,information,file\r\n";
    // Unit 1 gets a QV70.CSV that cannot be read as an information file.
    ASSERT_EQ(PutUnitFile(1, "QV70.CSV", unreadable), ERROR_SUCCESS);

    ASSERT_TRUE(view.Click(kConnect));
    EXPECT_EQ(context.unitPanel.projectName, "ALPHA");
    // Refreshing unit 0 keeps its project, and unit 1's unreadable file is not rewritten.
    EXPECT_EQ(UnitFile(1, "QV70.CSV"), unreadable) << "a file that could not be read is left as it is";
    ASSERT_TRUE(view.Select(kTabs, 1));
    // Showing unit 1 clears the project name rather than keeping unit 0's.
    EXPECT_EQ(context.unitPanel.projectName, "");
    EXPECT_EQ(UnitFile(1, "QV70.CSV"), unreadable);

    // Without a file the slot is really empty: the fresh one names no project.
    ASSERT_TRUE(SharedDevice()->Open(1));
    ASSERT_EQ(SharedDevice()->DeleteFile("QV70.CSV"), ERROR_SUCCESS);
    SharedDevice()->Close();
    // Switching away and back refreshes unit 1, which now has no information file and gets a fresh
    // one.
    ASSERT_TRUE(view.Select(kTabs, 0));
    ASSERT_TRUE(view.Select(kTabs, 1));
    const std::optional<std::string> fresh = UnitFile(1, "QV70.CSV");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->find("ALPHA"), std::string::npos);
    EXPECT_EQ(fresh->find("Anna"), std::string::npos);
    EXPECT_NE(UnitFile(0, "QV70.CSV")->find("ALPHA"), std::string::npos);
}

TEST_F(MainViewTest, UnplugShiftsIndexesAndTheViewFollows) {
    PlugAndOpen({"model=QV-70R id=0", "model=QV-70R id=1"});
    ASSERT_TRUE(view.Select(kTabs, 1));
    ASSERT_EQ(context.deviceIndex, 1u);
    // Unplugging the unit at index 0 moves the remaining unit to index 0; after the arrival or
    // removal call the view follows it and stays connected.
    UnplugPort(ports[0]);
    view.OnUnitArrivalOrRemoval();
    EXPECT_EQ(view.Tabs(), (std::vector<UnitTab>{{"QV-70R", 0}}));
    EXPECT_EQ(context.deviceIndex, 0u);
    EXPECT_TRUE(view.UnitConnected());

    UnplugPort(ports[1]);
    view.OnUnitArrivalOrRemoval();
    EXPECT_TRUE(view.Tabs().empty());
    EXPECT_FALSE(C(kPlay).visible);
}

} // namespace
} // namespace qv70::test

namespace qv70::test {
namespace {

// The platform's notifications, the broadcast hub and the view, as the
// program wires them: a unit unplugged or plugged shows at the next idle pass.
class ViewHearsDeviceChanges : public DeviceChangeSink {
public:
    // Every unit change collected by m_units ends in the view's arrival-or-removal handling; the
    // sink attaches itself to the broadcast hub on construction.
    explicit ViewHearsDeviceChanges(CQV70manV2View& view)
        : m_units([&view] { view.OnUnitArrivalOrRemoval(); }) {
        DeviceNotifications().Attach(this);
    }
    // The hub's sink is cleared before this object goes, so later broadcasts reach no destroyed
    // sink.
    ~ViewHearsDeviceChanges() override { DeviceNotifications().Attach(nullptr); }
    bool OnDeviceChange(const DeviceChange& change) override { return m_units.OnDeviceChange(change); }
    // Collected changes are handed to the view only here, at the idle pass.
    void OnIdle() { m_units.OnIdle(); }

private:
    UnitDeviceChange m_units;
};

TEST_F(MainViewTest, UnplugAndPlugReachTheViewThroughTheDeviceChangeBroadcast) {
    ViewHearsDeviceChanges hearing(view);
    UnitInterfaceNotifications notifications;
    ASSERT_TRUE(notifications.Registered());
    PlugAndOpen({"model=QV-70R id=0", "model=QV-70R id=1"});
    // The two arrivals reach the view only at this idle pass.
    hearing.OnIdle(); // the arrivals of the two units
    ASSERT_EQ(view.Tabs().size(), 2u);

    UnplugPort(ports[0]);
    // The unplug is only collected; the tabs change at the next idle pass.
    EXPECT_EQ(view.Tabs().size(), 2u) << "not in the middle of the unplug";
    hearing.OnIdle();
    EXPECT_EQ(view.Tabs(), (std::vector<UnitTab>{{"QV-70R", 0}}));
    // The remaining unit, id 1, now holds the first id entry.
    EXPECT_EQ(context.unitIds[0], 1);

    Plug({"model=QV-70S id=5"});
    hearing.OnIdle();
    // The new unit gets a tab named from its id 5, after the connected unit's tab.
    EXPECT_EQ(view.Tabs(), (std::vector<UnitTab>{{"QV-70R", 0}, {"QV-70A-6", 1}}));
}

} // namespace
} // namespace qv70::test
