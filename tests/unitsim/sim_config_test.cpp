// The simulated-setup file: its lines, its errors with line numbers, and the
// card images it names.
#include "unit_fixture.h"

#include "sim_config.h"

#include <fstream>

namespace qv70::unitsim::test {
namespace {

TEST(SimConfig, ParsesUnitsWithDefaultsAndComments) {
    const auto units = ParseSimConfig("# two units\n"
                                      "\n"
                                      "unit model=QV-70R id=1 card=/c/u1.card size=16 protect=1\r\n"
                                      "  unit\n"
                                      "unit id=1 firmware=65535 card=rel/u2.card\n",
                                      "/etc/qv70/sim.conf");
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].modelCode, 2);
    EXPECT_EQ(units[0].unitNumber, 1);
    EXPECT_EQ(units[0].cardPath, "/c/u1.card");
    EXPECT_EQ(units[0].sizeMb, 16u);
    EXPECT_TRUE(units[0].writeProtect);
    EXPECT_EQ(units[0].sourceLine, 3);
    // A bare unit line gets model code 4, number 0, no card, 32 MB and firmware 100.
    EXPECT_EQ(units[1].modelCode, 4); // defaults
    EXPECT_EQ(units[1].unitNumber, 0);
    // Without card= the optional path stays empty rather than holding an empty string.
    EXPECT_FALSE(units[1].cardPath);
    EXPECT_EQ(units[1].sizeMb, 32u);
    EXPECT_EQ(units[1].firmwareVersion, 100);
    EXPECT_EQ(units[2].unitNumber, 1); // the same number twice is allowed
    EXPECT_EQ(units[2].firmwareVersion, 65535);
    // A relative card path is resolved against the folder of the file name passed as the second
    // argument, not against the working directory.
    EXPECT_EQ(units[2].cardPath, "/etc/qv70/rel/u2.card");
}

// Each bad line comes third, after a comment and a valid bare unit, so every error must begin with
// "sim.conf:3: ", which shows that lines are counted and that the earlier lines are accepted.
TEST(SimConfig, BadLinesNameTheFileAndLine) {
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"unit colour=red", "unknown key 'colour'"},
        {"unit model=QV-99", "unknown model 'QV-99'"},
        {"unit model=qv-70a", "unknown model"},
        {"unit id=256", "bad value '256' for id"},
        {"unit id=-1", "bad value '-1' for id"},
        {"unit id=", "bad value '' for id"},
        {"unit size=48", "bad value '48' for size"},
        {"unit firmware=65536", "bad value '65536' for firmware"},
        {"unit protect=yes", "bad value 'yes' for protect"},
        {"unit protect=2", "bad value '2' for protect"},
        {"unit card=", "empty card path"},
        {"unit id=1 id=2", "key 'id' given twice"},
        {"unit id", "expected key=value"},
        {"units id=1", "expected a line 'unit key=value ...'"},
        // The bench-test words.
        {"unit keys=0x100", "bad value '0x100' for keys"},
        {"unit keys=0x", "bad value '0x' for keys"},
        {"unit keys=0xZZ", "bad value '0xZZ' for keys"},
        {"unit inputs=0x10000", "bad value '0x10000' for inputs"},
        {"unit fail-request=256", "bad value '256' for fail-request"},
        {"unit corrupt-read=-1", "bad value '-1' for corrupt-read"},
        {"unit stall-read=4294967296", "bad value '4294967296' for stall-read"},
        {"unit dead-outputs=2", "bad value '2' for dead-outputs"},
        {"unit short-read=1k", "bad value '1k' for short-read"},
        {"unit power-cut-after=4294967296", "bad value '4294967296' for power-cut-after"},
        {"unit nak=1000001", "bad value '1000001' for nak (a number from 0 to 1000000)"},
        {"unit nak=5 nak=6", "key 'nak' given twice"},
        {"unit keys=1 keys=2", "key 'keys' given twice"},
        {"unit stall=1", "unknown key 'stall' (model, id, card, size, firmware, protect, keys"},
    };
    for (const Case& c : cases) {
        try {
            ParseSimConfig(std::string("# header\nunit\n") + c.line + "\n", "sim.conf");
            ADD_FAILURE() << "accepted: " << c.line;
        } catch (const SimConfigError& e) {
            const std::string what = e.what();
            // rfind with position 0 can only match at the start, so this checks that the message
            // begins with the file and line.
            EXPECT_EQ(what.rfind("sim.conf:3: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
        }
    }
}

// The written line must parse back to the same fields; the card path is absolute, so resolving it
// against the file name "f" leaves it unchanged.
TEST(SimConfig, RoundTripsThroughTheLineWriter) {
    UnitConfig u;
    u.modelCode = 3;
    u.unitNumber = 7;
    u.cardPath = "/x/y.card";
    u.sizeMb = 64;
    u.firmwareVersion = 9;
    u.writeProtect = true;
    const auto back = ParseSimConfig(FormatSimConfigLine(u), "f");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].modelCode, 3);
    EXPECT_EQ(back[0].unitNumber, 7);
    EXPECT_EQ(back[0].cardPath, "/x/y.card");
    EXPECT_EQ(back[0].sizeMb, 64u);
    EXPECT_EQ(back[0].firmwareVersion, 9);
    EXPECT_TRUE(back[0].writeProtect);
}

// A file that cannot be read throws the same error type as a bad line, rather than giving an empty
// list of units.
TEST(SimConfig, UnreadableFileIsAnError) {
    EXPECT_THROW(LoadSimConfig("/nonexistent/sim.conf"), SimConfigError);
}

// Loading does not look at the cards; SimUnit::Create does, and it reports a bad card with the
// file and line of its unit.
TEST(SimConfig, CardImagesAreCheckedAgainstTheirLine) {
    const qv70::test::ScratchDir scratch(kScratchRoot);
    const std::filesystem::path dir = scratch.Path();
    const std::string conf = (dir / "sim.conf").string();
    {
        std::ofstream(dir / "short.card") << "not a card";
        std::ofstream(conf) << "unit card=new.card size=16\n"
                               "unit card=short.card\n"
                               "unit card=new.card size=32\n";
    }
    // The load succeeds although short.card is not a card, which shows that the check is left to
    // Create.
    const auto units = LoadSimConfig(conf);
    ASSERT_EQ(units.size(), 3u);
    auto first = SimUnit::Create(units[0]); // created and formatted
    EXPECT_EQ(std::filesystem::file_size(dir / "new.card"), 17301504u);
    try {
        SimUnit::Create(units[1]);
        ADD_FAILURE();
    } catch (const SimConfigError& e) {
        EXPECT_NE(std::string(e.what()).find(conf + ":2: "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("10 bytes"), std::string::npos) << e.what();
    }
    try {
        SimUnit::Create(units[2]);
        ADD_FAILURE();
    } catch (const SimConfigError& e) {
        EXPECT_NE(std::string(e.what()).find(conf + ":3: "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("16 MB card"), std::string::npos) << e.what();
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "short.card"), 10u); // never touched
}

} // namespace
} // namespace qv70::unitsim::test
