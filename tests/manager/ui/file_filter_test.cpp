/*
 * Checks the parsing of framework filter text (label, patterns, label, patterns, ending in two
 * bars) into filters, whole-name wildcard matching in any letter case, and adding a default
 * extension to a save name that lacks one.
 */
#include "file_filter.h"

#include <gtest/gtest.h>

namespace qv70 {
namespace {

TEST(FileFilter, ParsesTheFrameworkFilterText) {
    const auto filters = ParseFileFilter("WAV(*.WAV)|*.WAV|ALL(*.*)|*.*||");
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].label, "WAV(*.WAV)");
    EXPECT_EQ(filters[0].patterns, std::vector<std::string>{"*.WAV"});
    EXPECT_EQ(filters[1].patterns, std::vector<std::string>{"*.*"});
}

TEST(FileFilter, ToleratesOddFilterTexts) {
    struct Case {
        const char* filter;
        std::size_t count;
    };
    // Missing closing bars are accepted, and a label with no patterns after it gives no filter.
    const Case cases[] = {
        {"", 0},
        {"CSV(QV70.CSV)|QV70.CSV||", 1},
        {"CSV(QV70.CSV)|QV70.CSV", 1}, // no terminating bars
        {"Lonely label", 0},
        {"A|*.a;*.b|B||C|*.c", 2}, // stops at the empty label
        {"Empty patterns||", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseFileFilter(c.filter).size(), c.count) << c.filter;
    // Semicolons split one pattern field into several patterns.
    EXPECT_EQ(ParseFileFilter("A|*.a;*.b|").front().patterns.size(), 2u);
}

TEST(FileFilter, MatchesPatternsInAnyLetterCase) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    // The whole name must match; *.* also matches README, which has no dot, and ? stands for
    // exactly one character.
    const Case cases[] = {
        {"chime.wav", "*.WAV", true},
        {"CHIME.WAV", "*.WAV", true},
        {"chime.wave", "*.WAV", false},
        {"qv70.csv", "QV70.CSV", true},
        {"QV70.CSV.bak", "QV70.CSV", false},
        {"README", "*.*", true},
        {"a.b", "?.?", true},
        {"ab.b", "?.?", false},
        {"", "*", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
}

TEST(FileFilter, DefaultExtensionOnlyForNamesWithoutOne) {
    // The extension is added only when the name has none and the default is non-empty; a path
    // ending in a slash is left unchanged.
    EXPECT_EQ(ApplyDefaultExtension("/p/song", "WAV"), "/p/song.WAV");
    EXPECT_EQ(ApplyDefaultExtension("/p/song.wav", "WAV"), "/p/song.wav");
    EXPECT_EQ(ApplyDefaultExtension("/p/song", ""), "/p/song");
    EXPECT_EQ(ApplyDefaultExtension("/p/", "WAV"), "/p/");
}

} // namespace
} // namespace qv70
