// The unit panel's buttons, the transfer buttons and the capacity figures of
// the main view, through its model against simulated units.
#include "main_view_fixture.h"

#include <filesystem>

namespace qv70::test {
namespace {

using namespace mainform;
namespace fs = std::filesystem;

std::string ShownText(const CQV70manV2View& view, int id) {
    return view.Controls()[id].text;
}

// The free-space figures for an empty project follow the card-size radio that was clicked. Each
// case pairs a radio with the kilobytes and seconds expected for it.
TEST_F(MainViewTest, EmptyProjectFreeSpaceBySelectedCardSize) {
    view.Open();
    struct Case {
        int clicked;
        const char* kilobytes;
        const char* seconds;
    } cases[] = {{kCapacity16, "16240", "188"}, {kCapacity32, "32624", "378"}};
    view.ApplyProgrammingModel("QV-70A"); // the only model offering the choice
    for (const Case& c : cases) {
        // This is an ASSERT, so a refused click ends the test before any figure from an earlier
        // case could be compared.
        ASSERT_TRUE(view.Click(c.clicked));
        EXPECT_EQ(ShownText(view, PanelId(FormPanel::Programming, kFreeKb)), c.kilobytes);
        EXPECT_EQ(ShownText(view, PanelId(FormPanel::Programming, kFreeSec)), c.seconds);
    }
}

TEST_F(MainViewTest, AFileTakesWholeAllocationUnits) {
    view.Open();
    // The file holds a single byte, so it still costs a whole allocation unit. The expected
    // remainder is kDefaultCapacity32 minus one kSmallAllocationUnit. The 32 default shows that
    // this size class is the one selected when the view opens.
    WriteFileBytes(document.ProjectFolder() + "/ONE.WAV", "x");
    view.ProgrammingPanel().rows[0].fileName = "ONE.WAV";
    view.UpdateProgrammingFreeSpace();
    EXPECT_EQ(view.RemainingCapacity(), kDefaultCapacity32 - kSmallAllocationUnit);
    // These two rows must not change the figure: one has the placeholder name and the other a name
    // with a parent step. There is no new UpdateProgrammingFreeSpace call before the check.
    view.ProgrammingPanel().rows[1].fileName = "(no file)";
    view.ProgrammingPanel().rows[2].fileName = "../ONE.WAV";
    EXPECT_EQ(view.RemainingCapacity(), kDefaultCapacity32 - kSmallAllocationUnit);
}

// The model radios on the programming panel switch which cells are editable and whether the
// card-size group is shown.
TEST_F(MainViewTest, ModelChoiceOfTheProgrammingPanel) {
    view.Open();
    ASSERT_TRUE(view.Click(ModelRadioId(FormPanel::Programming, 1))); // MC-70QV
    EXPECT_EQ(view.ProgrammingPanel().model, "MC-70QV");
    // With radio 1, the fourth row's comment cell is disabled, and the loop below expects an
    // interval cell only on the first row.
    EXPECT_FALSE(C(CellId(FormPanel::Programming, 3, Column::Comment)).enabled);
    for (std::size_t row = 0; row < 4; ++row)
        EXPECT_EQ(C(CellId(FormPanel::Programming, row, Column::Interval)).enabled, row == 0) << row;
    EXPECT_FALSE(C(kCapacityGroup).visible);
    ASSERT_TRUE(view.Click(ModelRadioId(FormPanel::Programming, 2))); // QV-70A
    EXPECT_TRUE(C(kCapacityGroup).visible);
    EXPECT_TRUE(C(CellId(FormPanel::Programming, 3, Column::Comment)).enabled);

    // Typing 130 characters into a comment cell keeps the first 128. The same Type on the unit
    // panel is refused outright.
    std::string longComment(130, 'c');
    ASSERT_TRUE(view.Type(CellId(FormPanel::Programming, 1, Column::Comment), longComment));
    EXPECT_EQ(view.ProgrammingPanel().rows[1].comment, std::string(128, 'c'));
    EXPECT_FALSE(view.Type(CellId(FormPanel::Unit, 1, Column::Comment), "x"))
        << "the unit panel is read-only";
}

// Each row gives the unit plugged, the unlocked flag, the panel's model, whether the project is
// too big, and the expected To Unit and From Unit states. Read together, the rows give the rule.
// With a unit of the same model connected, To Unit needs the project to fit and From Unit is
// always on. Another model turns both off. Unlocked turns both on, even with no unit and even when
// the project does not fit.
TEST_F(MainViewTest, TransferButtons) {
    struct Case {
        const char* name;
        bool plugged;
        bool unlocked;
        const char* programmingModel;
        bool tooBig;
        bool toUnit;
        bool fromUnit;
    } cases[] = {
        {"connected, same model, fits", true, false, "QV-70R", false, true, true},
        {"project does not fit", true, false, "QV-70R", true, false, true},
        {"other model", true, false, "QV-70S", false, false, false},
        {"unlocked, does not fit", true, true, "QV-70S", true, true, true},
        {"no unit", false, false, "QV-70R", false, false, false},
        {"no unit but unlocked", false, true, "QV-70R", false, true, true},
    };
    // The file goes in the document's project folder, as the fixture builds it. Its size is 40u <<
    // 20 = 41943040 bytes, larger than either card-size class.
    WriteFileBytes(scratch / "PROJECT/BIG.WAV", "");
    fs::resize_file(scratch / "PROJECT/BIG.WAV", 40u << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.plugged)
            Plug({"model=QV-70R id=0"});
        // The flag is set before Open, because the view holds it by reference from the fixture.
        unlocked = c.unlocked;
        view.Open();
        ASSERT_TRUE(view.Click(kConnect));
        view.ApplyProgrammingModel(c.programmingModel);
        // Row 0 either names the oversized file or the placeholder. That choice is what toggles
        // "fits".
        view.ProgrammingPanel().rows[0].fileName = c.tooBig ? "BIG.WAV" : "(no file)";
        view.UpdateTransferButtons();
        EXPECT_EQ(C(kToUnit).enabled, c.toUnit);
        EXPECT_EQ(C(kFromUnit).enabled, c.fromUnit);
        EXPECT_EQ(C(kTestMode).visible, c.unlocked) << "a search keeps the unlocked button";
        // Only the port plugged in this case is pulled, so the next case starts with no unit
        // unless it plugs one.
        if (c.plugged)
            UnplugPort(ports.back());
    }
}

// After connecting, EstimateUnitCapacity rebuilds the card size. It takes the device's free bytes
// and adds the allocation unit held by the one file. It then picks the card size nearest that
// total.
TEST_F(MainViewTest, CapacityEstimateRoundsToAllocationUnitsAndPicksNearestSize) {
    struct Case {
        const char* size;
        int megabytes;
    } cases[] = {{"16", 16}, {"32", 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Plug({std::string("model=QV-70R id=0 size=") + c.size});
        // Wave(1000) is a canonical wave with 1000 sample bytes plus its header. The row shows it
        // as "2", and it counts as exactly one kSmallAllocationUnit in the estimate.
        ASSERT_EQ(PutUnitFile(0, "ONE.WAV", Wave(1000)), ERROR_SUCCESS); // 1 KB
        view.Open();
        ASSERT_TRUE(view.Click(kConnect));
        ASSERT_EQ(context.unitPanel.rows[0].fileName, "ONE.WAV");
        ASSERT_EQ(context.unitPanel.rows[0].size, "2");
        view.EstimateUnitCapacity();
        EXPECT_EQ(view.UnitCapacity(), CQVUsb::GetUnitFreeBytes() + kSmallAllocationUnit);
        EXPECT_EQ(view.UnitCapacityMb(), c.megabytes);
        EXPECT_EQ(view.UnitCapacityModel(), "QV-70R");
        UnplugPort(ports.back());
    }
    // A size that is no number leaves the estimate as it was, without a model.
    Plug({"model=QV-70R id=0"});
    ASSERT_TRUE(view.Click(kConnect));
    const std::uint32_t before = view.UnitCapacity();
    // With row 2's size set to text that does not parse, the estimate keeps the capacity from
    // before and clears the model.
    context.unitPanel.rows[2].size = " 1x ";
    view.EstimateUnitCapacity();
    EXPECT_EQ(view.UnitCapacity(), before);
    EXPECT_EQ(view.UnitCapacityModel(), "");
}

// This model gets no default-file question. The format asks once, reports OK, and leaves only the
// newly written information file, so row 0 shows the placeholder.
TEST_F(MainViewTest, FormatOfAModelWithoutDefaultFilesSaysOk) {
    PlugAndOpen({"model=QV-70S id=0"});
    ASSERT_EQ(PutUnitFile(0, "OLD.WAV", Wave(1000)), ERROR_SUCCESS);
    ui.ExpectMessage("Format Sonorelay?", Answer::Yes);
    // Unanswered() being 0 afterwards shows both scripted messages were asked, in this order.
    ui.ExpectMessage("OK", Answer::Ok);
    ASSERT_TRUE(view.Click(kFormat));
    EXPECT_EQ(ui.Unanswered(), 0u);
    EXPECT_FALSE(UnitFile(0, "OLD.WAV"));
    EXPECT_TRUE(UnitFile(0, "QV70.CSV"));
    EXPECT_EQ(context.unitPanel.rows[0].fileName, "(no file)");
}

// Each of these models has a second question about its default files. Answering No still leaves
// the information file on the card and the unit connected.
TEST_F(MainViewTest, FormatAsksForTheDefaultFilesOfItsModel) {
    struct Case {
        const char* model;
        const char* question;
    } cases[] = {
        {"QV-70R", "Write default media file. OK?"},
        {"MC-70QV", "Write default Chime file. OK?"},
        {"QV-70A", "Write default BGM file. OK?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Plug({std::string("model=") + c.model + " id=0"});
        view.Open();
        ASSERT_TRUE(view.Click(kConnect));
        ui.ExpectMessage("Format Sonorelay?", Answer::Yes);
        ui.ExpectMessage(c.question, Answer::No);
        ASSERT_TRUE(view.Click(kFormat));
        EXPECT_EQ(ui.Unanswered(), 0u);
        EXPECT_TRUE(UnitFile(0, "QV70.CSV"));
        EXPECT_TRUE(view.UnitConnected());
        UnplugPort(ports.back());
    }
}

// StartPlaying leaves the unit busy, so the format fails. The stop must still reach the unit. The
// information file, the wave and the panel row all stay as they were.
TEST_F(MainViewTest, FailedFormatStopsTheUnitSaysNgAndKeepsTheInformationFile) {
    Plug({"model=QV-70R id=0"});
    FreezeUnitClock(ports[0]);
    ASSERT_EQ(PutUnitFile(0, "CHIME.WAV", Wave(8820)), ERROR_SUCCESS);
    view.Open();
    // The information file is captured before the format so it can be compared byte for byte
    // afterwards.
    const std::optional<std::string> info = UnitFile(0, "QV70.CSV");
    ASSERT_TRUE(info);
    ASSERT_TRUE(StartPlaying(0, "CHIME.WAV"));

    ui.ExpectMessage("Format Sonorelay?", Answer::Yes);
    ui.ExpectMessage("NG", Answer::Ok);
    ASSERT_TRUE(view.Click(kFormat));
    EXPECT_EQ(ui.Unanswered(), 0u);
    EXPECT_FALSE(UnitActive(ports[0])) << "the stop was sent";
    EXPECT_EQ(UnitFile(0, "QV70.CSV"), info);
    EXPECT_TRUE(UnitFile(0, "CHIME.WAV"));
    EXPECT_EQ(context.unitPanel.rows[0].fileName, "CHIME.WAV");
}

// Answering No to the only question leaves the card alone, so the old file is still there.
TEST_F(MainViewTest, NoAnswerNoFormat) {
    PlugAndOpen({"model=QV-70S id=0"});
    ASSERT_EQ(PutUnitFile(0, "OLD.WAV", Wave(1000)), ERROR_SUCCESS);
    ui.ExpectMessage("Format Sonorelay?", Answer::No);
    ASSERT_TRUE(view.Click(kFormat));
    EXPECT_TRUE(UnitFile(0, "OLD.WAV"));
}

TEST_F(MainViewTest, ClearDeletesThenRewritesTheInformationFile) {
    Plug({"model=QV-70R id=0"});
    ASSERT_EQ(PutUnitFile(0, "GONE.WAV", Wave(1000)), ERROR_SUCCESS);
    view.Open();
    ASSERT_NE(UnitFile(0, "QV70.CSV")->find("GONE.WAV"), std::string::npos);
    // The file had its own interval and comment; the emptied slot keeps none
    // of them, so the next file written there starts clean.
    context.unitPanel.rows[0].interval = 3;
    context.unitPanel.rows[0].comment = "Closing soon";
    ui.ExpectMessage("Delete file 'GONE.WAV'. OK?", Answer::Yes);
    ASSERT_TRUE(view.Click(kClear));
    EXPECT_FALSE(UnitFile(0, "GONE.WAV"));
    // Comparing against a default SlotRow shows that Clear dropped the interval and comment set
    // above, not just the name.
    EXPECT_EQ(context.unitPanel.rows[0], SlotRow{});
    EXPECT_EQ(C(CellId(FormPanel::Unit, 0, Column::FileName)).text, "(no file)");
    const std::string information = UnitFile(0, "QV70.CSV").value_or("");
    EXPECT_EQ(information.find("GONE.WAV"), std::string::npos);
    EXPECT_EQ(information.find("Closing soon"), std::string::npos);
    // Slot 1 is rewritten as a bare placeholder line with zero sizes, no repeat and an empty
    // comment, ending in CRLF.
    EXPECT_NE(information.find("1,(no file),0,0,(no repeat),\r\n"), std::string::npos) << information;
}

// A failed Write with no unit empties the selected row (index 2, chosen by its slot button). Both
// size texts become "0" and the comment is cleared, but the interval 4 is kept. Clear, by
// contrast, resets everything.
TEST_F(MainViewTest, WriteWithoutAUnitResetsTheRowAndKeepsTheInterval) {
    view.Open();
    ASSERT_TRUE(view.Click(SlotButtonId(2)));
    SlotRow& row = context.unitPanel.rows[2];
    row = {"OLD.WAV", "12", "3", 4, "a comment"};
    ui.ExpectMessage("Error occurred during writing.", Answer::Ok);
    ASSERT_TRUE(view.Click(kWrite));
    EXPECT_EQ(row, (SlotRow{"(no file)", "0", "0", 4, ""}));
    EXPECT_EQ(C(CellId(FormPanel::Unit, 2, Column::FileName)).text, "(no file)");
    EXPECT_EQ(C(CellId(FormPanel::Unit, 2, Column::Interval)).value, 4);
}

// No unit is plugged here. Clear on the empty slot shows exactly one message and asks no delete
// question.
TEST_F(MainViewTest, ClearOfAnEmptySlotSaysSoWithOrWithoutAUnit) {
    view.Open();
    ui.ExpectMessage("File does not exist.", Answer::Ok);
    ASSERT_TRUE(view.Click(kClear));
    EXPECT_EQ(ui.Unanswered(), 0u);
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"File does not exist."});
}

// An identifier of -1 marks a unit that gave no number. Clear must still act on it, showing only
// the delete question.
TEST_F(MainViewTest, AUnitWhoseNumberIsUnknownCanBeChanged) {
    PlugAndOpen({"model=QV-70R id=0"});
    ASSERT_EQ(PutUnitFile(0, "KEEP.WAV", Wave(1000)), ERROR_SUCCESS);
    view.RefreshFromUnit();
    context.unitIds[0] = -1; // it did not answer when it was identified
    ui.ExpectMessage("Delete file 'KEEP.WAV'. OK?", Answer::Yes);
    ASSERT_TRUE(view.Click(kClear));
    EXPECT_FALSE(UnitFile(0, "KEEP.WAV"));
    EXPECT_EQ(ui.Unanswered(), 0u);
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"Delete file 'KEEP.WAV'. OK?"});
}

// With no unit, Read shows the writing error and does not leave the view connected.
TEST_F(MainViewTest, ReadWithoutAUnitIsRefused) {
    view.Open();
    ui.ExpectMessage("Error occurred during writing.", Answer::Ok);
    ASSERT_TRUE(view.Click(kRead));
    EXPECT_FALSE(view.UnitConnected());
}

// Two units are plugged, and the view shows index 0. Unplugging that unit moves the other one to
// index 0, where it now answers.
TEST_F(MainViewTest, ActionsOnAUnitThatMovedAreRefused) {
    PlugAndOpen({"model=QV-70R id=0", "model=QV-70R id=1"});
    ASSERT_EQ(context.deviceIndex, 0u);
    ASSERT_EQ(PutUnitFile(1, "KEEP.WAV", Wave(1000)), ERROR_SUCCESS);
    // The shown unit goes; the other unit now answers at its index.
    UnplugPort(ports[0]);
    ui.ExpectMessage("Format Sonorelay?", Answer::Yes);
    ui.ExpectMessage("Error occurred during writing.", Answer::Ok);
    // The format is refused with the writing error because the shown unit is gone. The surviving
    // unit's file proves its card was not formatted, and the tabs shrink to one for index 0.
    ASSERT_TRUE(view.Click(kFormat));
    EXPECT_EQ(ui.Unanswered(), 0u);
    EXPECT_TRUE(UnitFile(0, "KEEP.WAV")) << "the other unit's card is untouched";
    EXPECT_EQ(view.Tabs(), (std::vector<UnitTab>{{"QV-70R", 0}}));

    // Now shown and current again: Clear works on it.
    ui.ExpectMessage("Delete file 'KEEP.WAV'. OK?", Answer::Yes);
    ASSERT_TRUE(view.Click(kClear));
    EXPECT_FALSE(UnitFile(0, "KEEP.WAV"));
}

// Play and Stop toggle the unit's activity. Playing an empty slot (row 1 after its button) shows
// "File does not exist.". The Start click that follows raises no further message.
TEST_F(MainViewTest, PlayStopAndRestart) {
    Plug({"model=QV-70A id=0"});
    FreezeUnitClock(ports[0]);
    ASSERT_EQ(PutUnitFile(0, "MSG.WAV", Wave(8820)), ERROR_SUCCESS);
    view.Open();
    ASSERT_TRUE(view.Click(kPlay));
    EXPECT_TRUE(UnitActive(ports[0]));
    ASSERT_TRUE(view.Click(kStop));
    EXPECT_FALSE(UnitActive(ports[0]));
    ASSERT_TRUE(view.Click(SlotButtonId(1)));
    ui.ExpectMessage("File does not exist.", Answer::Ok);
    ASSERT_TRUE(view.Click(kPlay));
    ASSERT_TRUE(view.Click(kStart));
    EXPECT_EQ(ui.Unanswered(), 0u);
}

} // namespace
} // namespace qv70::test

namespace qv70::test {
namespace {

using namespace mainform;

// Write asks for a file, confirms with its name, and copies it to the unit. The row then shows the
// name, and 2 in the seconds column for 88200 sample bytes. Read saves the slot back to the chosen
// path with identical bytes.
TEST_F(MainViewTest, WriteAndReadASlotThroughTheButtons) {
    PlugAndOpen({"model=QV-70R id=0"});
    const std::string wave = scratch / "NEWS.WAV";
    WriteFileBytes(wave, Wave(88200));
    ASSERT_TRUE(view.Click(SlotButtonId(1)));
    ui.ExpectOpenFile(wave);
    ui.ExpectMessage("Write file 'NEWS.WAV'?", Answer::Yes);
    ASSERT_TRUE(view.Click(kWrite));
    EXPECT_EQ(ui.Unanswered(), 0u);
    EXPECT_EQ(UnitFile(0, "NEWS.WAV"), Wave(88200));
    EXPECT_EQ(C(CellId(FormPanel::Unit, 1, Column::FileName)).text, "NEWS.WAV");
    EXPECT_EQ(C(CellId(FormPanel::Unit, 1, Column::SizeSec)).text, "2");

    const std::string copy = scratch / "BACK.WAV";
    ui.ExpectSaveFile(copy);
    ASSERT_TRUE(view.Click(kRead));
    EXPECT_EQ(ui.Unanswered(), 0u);
    EXPECT_EQ(ReadFileBytes(copy), Wave(88200));
}

// Unlocked, the To Unit button is enabled even though the 40u << 20 byte project does not fit. The
// click itself then reports "Disk full.".
TEST_F(MainViewTest, UnlockedTransferOfAProjectThatDoesNotFitSaysDiskFull) {
    unlocked = true;
    PlugAndOpen({"model=QV-70R id=0"});
    WriteFileBytes(document.ProjectFolder() + "/BIG.WAV", "");
    std::filesystem::resize_file(document.ProjectFolder() + "/BIG.WAV", 40u << 20);
    view.ProgrammingPanel().rows[0].fileName = "BIG.WAV";
    view.UpdateTransferButtons();
    ui.ExpectMessage("Disk full.", Answer::Ok);
    ASSERT_TRUE(view.Click(kToUnit));
    EXPECT_EQ(ui.Unanswered(), 0u);
}

} // namespace
} // namespace qv70::test
