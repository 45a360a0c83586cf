// What the TEST1 and TEST2 windows show for given status words: every row of
// the windows' tables, the radio groups that select nothing when both of
// their bits are 1, and the two interval encodings.
#include "status_readings.h"

#include <gtest/gtest.h>

namespace qv70 {
namespace {

// The text of the reading of `window` named `group` + `item`.
std::string TextOf(PollingWindow window, std::string_view group, std::string_view item, WORD y, WORD x) {
    // Searches the window's readings in order and takes the first whose group and item both match;
    // an empty item names a reading that stands alone in its group.
    for (const StatusReading& r : ReadingsOf(window))
        if (group == r.group && item == r.item)
            return std::string(ReadingText(r, y, x));
    // With no match the test gets a non-fatal failure and an empty string, so the caller's
    // comparison fails too while the remaining cases still run.
    ADD_FAILURE() << "no reading " << group << " " << item;
    return {};
}

// Each case is checked twice: once with only its own bit set, and once with every bit set except
// its own.
TEST(StatusReadings, EachIndicatorFollowsItsBit) {
    struct Case {
        PollingWindow window;
        const char* group;
        const char* item;
        StatusWord word;
        int bit;
        bool onWhenSet; // "ON" (checked) when the bit is 1
    };
    // Readings take the Operating word as `y` and the Input word as `x`.
    constexpr StatusWord Y = StatusWord::Operating, X = StatusWord::Input;
    const Case cases[] = {
        {PollingWindow::R1, "Key SW:", "1:", Y, 4, false},
        {PollingWindow::R1, "Key SW:", "2:", Y, 5, false},
        {PollingWindow::R1, "Key SW:", "3:", Y, 6, false},
        {PollingWindow::R1, "Key SW:", "4:", Y, 7, false},
        {PollingWindow::R1, "Activation:", "1:", Y, 0, false},
        {PollingWindow::R1, "Activation:", "4:", Y, 3, false},
        {PollingWindow::MC1, "Key SW:", "Record:", Y, 5, false},
        {PollingWindow::MC1, "Key SW:", "Monitor:", Y, 6, false},
        {PollingWindow::MC1, "Key SW:", "Play:", Y, 4, false},
        {PollingWindow::MC1, "Key SW:", "Talk:", Y, 7, false},
        {PollingWindow::S1, "Activation:", "2:", Y, 1, false},
        {PollingWindow::S1, "Activation:", "3:", Y, 2, false},
        {PollingWindow::S1, "Stop:", "", X, 0, false},
        {PollingWindow::A1, "Rec SW:", "", X, 0, false},
        {PollingWindow::R2, "Delay DIP SW:", "2S", X, 1, false},
        {PollingWindow::R2, "Delay DIP SW:", "4S", X, 2, false},
        {PollingWindow::R2, "Stop:", "", X, 0, false},
        {PollingWindow::MC2, "Chime SW", "chime1", X, 0, false},
        {PollingWindow::MC2, "Chime SW", "chime2", Y, 3, false},
        {PollingWindow::MC2, "Delay DIP SW:", "2S", X, 1, false},
        {PollingWindow::MC2, "Delay DIP SW:", "4S", X, 2, false},
        {PollingWindow::A2, "Media detect:", "", X, 4, false},
        {PollingWindow::A2, "Sensor:", "ENABLE", X, 2, false},
        {PollingWindow::A2, "Sensor:", "ACTIVATION", X, 6, false},
        {PollingWindow::A2, "Interrupt:", "", X, 1, false},
        {PollingWindow::A2, "Jack insertion:", "", X, 5, true}, // the one active-high input
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " " + c.item);
        // For example, bit 5 gives 0x0020; only the case's own word receives it, and the other
        // word stays 0.
        const WORD bit = WORD(1u << c.bit);
        const WORD y1 = c.word == Y ? bit : 0, x1 = c.word == X ? bit : 0;
        EXPECT_EQ(TextOf(c.window, c.group, c.item, y1, x1), c.onWhenSet ? kOn : kOff);
        // The complement of the first check, e.g. y = 0xFFDF and x = 0xFFFF for bit 5 of Y, shows
        // that the other bits being set does not change the reading.
        EXPECT_EQ(TextOf(c.window, c.group, c.item, WORD(~y1), WORD(~x1)), c.onWhenSet ? kOff : kOn);
    }
}

// The text of a radio group is the name of its selected radio; each two-bit group selects nothing
// when both of its bits are 1.
TEST(StatusReadings, RadioGroupsOfTheQv70A) {
    struct Case {
        const char* group;
        WORD y, x;
        const char* selected; // "" for no radio
    };
    // PLAY/REC uses Y bit 0x20 and X bit 0x80, and both clear select MIX. PLAY MODE uses Y bit
    // 0x10 and X bit 0x08.
    const Case cases[] = {
        {"MESSAGE SW:", 0x00, 0, "A"},
        {"MESSAGE SW:", 0x80, 0, "B"},
        {"BGM SW:", 0x00, 0, "A"},
        {"BGM SW:", 0x40, 0, "B"},
        {"PLAY/REC:", 0x20, 0x00, "MESSAGE"},
        {"PLAY/REC:", 0x00, 0x80, "ANA:"},
        {"PLAY/REC:", 0x00, 0x00, "MIX"},
        {"PLAY/REC:", 0x20, 0x80, ""},
        {"PLAY MODE:", 0x00, 0x00, "PLAY"},
        {"PLAY MODE:", 0x00, 0x08, "MESSAGE REC"},
        {"PLAY MODE:", 0x10, 0x00, "BGM REC"},
        {"PLAY MODE:", 0x10, 0x08, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextOf(PollingWindow::A1, c.group, "", c.y, c.x), c.selected) << c.group << " " << c.y;
}

// The interval field sits in bits 8-11 of X, with the trailing numbers being the field shifted
// down by 8. R2 and A2 decode it differently: 0x0100 is "error" on R2 but "30min" on A2.
TEST(StatusReadings, FieldsWithMoreThanTwoValues) {
    EXPECT_EQ(TextOf(PollingWindow::R2, "Interval Timer SW:", "", 0, 0x0800), "error"); // 8
    EXPECT_EQ(TextOf(PollingWindow::R2, "Interval Timer SW:", "", 0, 0x0100), "error"); // 1
    EXPECT_EQ(TextOf(PollingWindow::A2, "Interval Timer SW:", "", 0, 0x0100), "30min");
    EXPECT_EQ(TextOf(PollingWindow::A2, "Interval Timer SW:", "", 0, 0x0C00), "no repeat");
    EXPECT_EQ(TextOf(PollingWindow::R2, "Interval Timer SW:", "", 0, 0x0900), "no repeat");
    EXPECT_EQ(TextOf(PollingWindow::R2, "Interval Timer SW:", "", 0, 0x0F00), "0sec");
    // Operation SW is a 3-bit field at bits 3-5. For example, v = 3 gives 0x0018, which reads
    // "MONITOR"; the values 0, 6 and 7 read "error".
    const char* operations[] = {"error", "LOCK", "PLAY", "MONITOR", "RECORD", "DELETE", "error", "error"};
    for (WORD v = 0; v < 8; ++v)
        EXPECT_EQ(TextOf(PollingWindow::R2, "Operation SW:", "", 0, WORD(v << 3)), operations[v]) << v;
    // PTT/ALT follows bit 2 of Y: set reads "PTT", clear reads "ALT".
    EXPECT_EQ(TextOf(PollingWindow::MC2, "PTT/ALT:", "", 0x04, 0), "PTT");
    EXPECT_EQ(TextOf(PollingWindow::MC2, "PTT/ALT:", "", 0x00, 0), "ALT");
}

// PollingWindowFor takes the model name and 1 or 2 for TEST1 or TEST2, and returns nullopt when
// that test has no polling window.
TEST(StatusReadings, WindowsOfEachModel) {
    struct Case {
        const char* model;
        std::optional<PollingWindow> test1, test2;
    };
    // QV-70S and M-70S share S1 and have no TEST2, and QV-70BU has neither window. A lowercase
    // name matches no model.
    const Case cases[] = {
        {"QV-70R", PollingWindow::R1, PollingWindow::R2}, {"MC-70QV", PollingWindow::MC1, PollingWindow::MC2},
        {"QV-70A", PollingWindow::A1, PollingWindow::A2}, {"QV-70S", PollingWindow::S1, std::nullopt},
        {"M-70S", PollingWindow::S1, std::nullopt},       {"QV-70BU", std::nullopt, std::nullopt},
        {"qv-70r", std::nullopt, std::nullopt}, // exact comparisons
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PollingWindowFor(c.model, 1), c.test1) << c.model;
        EXPECT_EQ(PollingWindowFor(c.model, 2), c.test2) << c.model;
    }
}

} // namespace
} // namespace qv70
