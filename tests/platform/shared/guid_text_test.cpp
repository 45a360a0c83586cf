// The text form of a GUID both ways: interface link names print it, and only
// the exact form reads back.
#include "guid_text.h"

#include <gtest/gtest.h>

namespace {

constexpr GUID kUnitClass = {0x9A0BD4EA, 0xC6F9, 0x4314, {0x8D, 0xB9, 0x46, 0xB2, 0xBB, 0x5B, 0xC1, 0xDB}};

TEST(GuidText, PrintsAndParsesTheUnitInterfaceClass) {
    EXPECT_EQ(GuidToText(kUnitClass), "{9A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1DB}");
    EXPECT_EQ(GuidFromText("{9a0bd4ea-c6f9-4314-8db9-46b2bb5bc1db}"), kUnitClass);
}

// Every field in its place: a swapped or truncated field shows here, where the
// unit class's digits would hide it.
TEST(GuidText, EveryFieldRoundTrips) {
    const GUID guid = {0x01234567, 0x89AB, 0xCDEF, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF}};
    EXPECT_EQ(GuidToText(guid), "{01234567-89AB-CDEF-0011-2233445566FF}");
    EXPECT_EQ(GuidFromText(GuidToText(guid)), guid);
    EXPECT_EQ(GuidFromText("{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"),
              (GUID{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}));
}

TEST(GuidText, RefusesMalformedTexts) {
    const char* bad[] = {
        "",
        "9A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1DB",
        "{9A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1D}",
        "{9A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1DBX}",
        "{9A0BD4EA+C6F9-4314-8DB9-46B2BB5BC1DB}",
        "{9A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1DG}",
        "{ A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1DB}",
        "{-A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1DB}",
    };
    for (const char* text : bad)
        EXPECT_FALSE(GuidFromText(text)) << text;
}

} // namespace
