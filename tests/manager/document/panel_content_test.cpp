// The panel's small rules: sizes and times, plain file names, first lines.
#include "panel_content.h"

#include <gtest/gtest.h>

using namespace qv70;

// KilobytesFromBytes rounds up per 1024 bytes and SecondsFromBytes per 88200, so 1025 gives 2 KB
// and 88201 gives 2 s. The 0xFFFFFFFF case expects 4194304 and 48696, which needs the rounding not
// to wrap in 32 bits.
TEST(PanelContent, SizesAndTimesRoundUp) {
    struct Case {
        std::uint32_t bytes, kilobytes, seconds;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 1, 1},
        {1024, 1, 1},
        {1025, 2, 1},
        {88200, 87, 1},
        {88201, 87, 2},
        {0xFFFFFFFF, 4194304, 48696},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(KilobytesFromBytes(c.bytes), c.kilobytes);
        EXPECT_EQ(SecondsFromBytes(c.bytes), c.seconds);
    }
}

TEST(PanelContent, PlainFileNames) {
    struct Case {
        std::string name;
        bool plain;
    };
    // Spaces, commas, non-ASCII bytes and lengths up to 255 bytes are accepted. Empty and dot
    // names, any slash, backslash or drive colon, control bytes including an embedded NUL, and 256
    // bytes are refused.
    const Case cases[] = {
        {"MSG1.WAV", true},
        {"a b,c.wav", true},
        {"\xC4"
         "B.WAV",
         true},
        {std::string(255, 'x'), true},
        {"", false},
        {".", false},
        {"..", false},
        {"..\\x.wav", false},
        {"C:\\x.wav", false},
        {"C:x.wav", false},
        {"sub/x.wav", false},
        {"/etc/passwd", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {std::string(256, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsPlainFileName(c.name), c.plain);
    }
}

TEST(PanelContent, FirstLineAndIntervals) {
    EXPECT_EQ(FirstLine("one\r\ntwo", 128), "one");
    EXPECT_EQ(FirstLine("one\ntwo", 128), "one");
    EXPECT_EQ(FirstLine("abcdef", 3), "abc");
    EXPECT_EQ(FirstLine("", 3), "");
    // Indexes 0 to 8 have texts, with 8 being 1hour; anything outside that range, negatives
    // included, writes (no repeat). IsEmptySlotName matches (no file) case-sensitively.
    EXPECT_EQ(IntervalText(0), "0sec");
    EXPECT_EQ(IntervalText(8), "1hour");
    EXPECT_EQ(IntervalText(9), "(no repeat)");
    EXPECT_EQ(IntervalText(-1), "(no repeat)");
    EXPECT_EQ(IntervalText(10), "(no repeat)");
    EXPECT_TRUE(IsEmptySlotName(""));
    EXPECT_TRUE(IsEmptySlotName("(no file)"));
    EXPECT_FALSE(IsEmptySlotName("(NO FILE)"));
}
