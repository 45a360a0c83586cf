// ANSI (Windows-1252 by default, another code page on request) to UTF-8 and back.
#include "ansi_text.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace qv70;

namespace {

// The code page the conversions use, for one scope.
class CodePageSetting : public test::ScopedEnv {
public:
    explicit CodePageSetting(const std::optional<std::string>& value)
        : ScopedEnv("QV70_ANSI_CODEPAGE", value) {}
};

} // namespace

TEST(AnsiText, Windows1252ByDefault) {
    CodePageSetting setting(std::nullopt);
    struct Case {
        std::string ansi, utf8;
    };
    const Case cases[] = {
        {"plain", "plain"},       {"caf\xE9", "caf\xC3\xA9"},
        {"\x80", "\xE2\x82\xAC"}, // euro sign
        {"\x85", "\xE2\x80\xA6"}, // ellipsis
        {"\x81", "\xC2\x81"},     // unassigned: the C1 control
        {"\xFF", "\xC3\xBF"},     {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ansi);
        EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8);
        EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi);
    }
    EXPECT_EQ(Utf8ToAnsi("\xE6\x97\xA5"), "?"); // no such character in 1252
    EXPECT_EQ(Utf8ToAnsi("a\xC3"), "a?");       // cut sequence
    EXPECT_EQ(Utf8ToAnsi("\xC0\xAF"), "?");     // overlong
    EXPECT_EQ(AnsiCodePage(), "CP1252");
}

TEST(AnsiText, OtherCodePagesThroughIconv) {
    {
        CodePageSetting setting("1251");
        EXPECT_EQ(AnsiCodePage(), "CP1251");
        EXPECT_EQ(AnsiToUtf8("\xC0"), "\xD0\x90"); // Cyrillic A
        EXPECT_EQ(Utf8ToAnsi("\xD0\x90\xE2\x82\xAC\xE6\x97\xA5"), "\xC0\x88?");
    }
    {
        CodePageSetting setting("NO-SUCH-CODEPAGE");
        EXPECT_EQ(AnsiToUtf8("\xE9"), "\xC3\xA9"); // falls back to 1252
    }
}

TEST(AnsiText, CutCountsAnsiCharactersAndNeverSplitsOne) {
    struct Case {
        const char* codePage;
        std::string utf8;
        std::size_t limit;
        std::string ansi;
    };
    const Case cases[] = {
        {"1252", "caf\xC3\xA9s", 4, "caf\xE9"}, // two UTF-8 bytes, one ANSI character
        {"1252", std::string(130, 'c'), 128, std::string(128, 'c')},
        {"1252", "ab", 5, "ab"},
        {"SHIFT_JIS", "a\xE6\x97\xA5", 2, "a"}, // the double-byte character would pass the limit
        {"SHIFT_JIS", "a\xE6\x97\xA5", 3, "a\x93\xFA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " " + c.utf8);
        CodePageSetting setting(std::string(c.codePage));
        EXPECT_EQ(Utf8ToAnsi(c.utf8, c.limit), c.ansi);
    }
}
