// qv70 sim init and qv70 sim fat-image, run as a user runs them.
#include "unit_fixture.h"

#include "run_process.h"
#include "sim_config.h"

namespace qv70::unitsim::test {
namespace {

using qv70::test::RunProcess;
using qv70::test::ShellQuote;

// The CLI binary is given as QV70_CLI and the arguments are pasted in unquoted, so callers quote
// paths themselves; 2>&1 folds error messages into the captured output that the tests search.
std::string Qv70(const std::string& args) {
    return ShellQuote(QV70_CLI) + " " + args + " 2>&1";
}

// One init with every option given: two units of model QV-70R with 16 MB cards must come out as a
// configuration numbered from 0 whose cards hold an empty FAT volume.
TEST(SimCommand, InitWritesAConfigurationAndFormattedCards) {
    const qv70::test::ScratchDir scratch(kScratchRoot);
    const auto dir = std::filesystem::path(scratch.Path()) / "setup";
    const auto r =
        RunProcess(Qv70("sim init " + ShellQuote(dir.string()) + " --units 2 --model QV-70R --size 16"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string config = (dir / "sim.conf").string();
    // The output must be exactly this one line, with the configuration path in single quotes, and
    // nothing else.
    EXPECT_EQ(r.output, "export QV70_SIM_CONFIG='" + config + "'\n");
    const auto units = LoadSimConfig(config);
    ASSERT_EQ(units.size(), 2u);
    for (unsigned n = 0; n < 2; ++n) {
        EXPECT_EQ(units[n].unitNumber, n);
        EXPECT_EQ(units[n].modelCode, 2);
        // Init is expected to name a card for every unit, so the optional path is dereferenced
        // without a check.
        EXPECT_EQ(std::filesystem::file_size(*units[n].cardPath), 17301504u);
    }
    // The card holds an empty volume that fsck.fat accepts.
    const std::string volume = (dir / "unit0.img").string();
    // fat-image copies the volume out of unit 0's card into a plain file that fsck.fat can read.
    const auto x =
        RunProcess(Qv70("sim fat-image " + ShellQuote(*units[0].cardPath) + " " + ShellQuote(volume)));
    ASSERT_EQ(x.exitCode, 0) << x.output;
    // With -n, fsck.fat only checks and changes nothing; exit code 0 means it found no errors.
    const auto fsck = RunProcess("fsck.fat -n " + ShellQuote(volume) + " 2>&1");
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;

    // A second init never replaces the setup.
    const auto again = RunProcess(Qv70("sim init " + ShellQuote(dir.string())));
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.output.find("exists already"), std::string::npos) << again.output;
}

// An unknown model exits with 1, while an out-of-range size or unit count exits with 2; each
// message must name the bad value.
TEST(SimCommand, BadRequestsFailWithoutLeavingAConfiguration) {
    const qv70::test::ScratchDir scratch(kScratchRoot);
    const std::filesystem::path dir = scratch.Path();
    struct Case {
        const char* args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"--model QV-99", 1, "unknown model 'QV-99'"},
        {"--size 48", 2, "48"},
        {"--units 0", 2, "0"},
        {"--units 18", 2, "18"},
    };
    for (const Case& c : cases) {
        const auto r = RunProcess(Qv70("sim init " + ShellQuote(dir.string()) + " " + c.args));
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // Checked after every case in the same folder, so a configuration left behind by any one
        // case is caught.
        EXPECT_FALSE(std::filesystem::exists(dir / "sim.conf"));
    }
}

// Two kinds of refusal: a file that does not have the shape of a card, and a card of the right
// shape that holds no volume; neither may leave an output file.
TEST(SimCommand, FatImageRefusesWhatIsNotAFormattedCard) {
    const qv70::test::ScratchDir scratch(kScratchRoot);
    const std::filesystem::path dir = scratch.Path();
    std::ofstream(dir / "junk.card") << "junk";
    const std::string out = (dir / "out.img").string();
    auto r =
        RunProcess(Qv70("sim fat-image " + ShellQuote((dir / "junk.card").string()) + " " + ShellQuote(out)));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("528 bytes a page"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(out));

    std::string error;
    // An erased card of the 16 MB geometry has a valid shape but no volume, so this refusal must
    // come from the card's content.
    ASSERT_TRUE(NandCard::CreateErased((dir / "blank.card").string(), *GeometryForSize(16), &error));
    r = RunProcess(
        Qv70("sim fat-image " + ShellQuote((dir / "blank.card").string()) + " " + ShellQuote(out)));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("no FAT volume"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
} // namespace qv70::unitsim::test
