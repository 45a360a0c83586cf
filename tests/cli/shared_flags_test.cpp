// The flags several qv70 commands share (--unit, --yes, --json, --slot) as a
// user places them: before or after the subcommand they mean the same, and a
// command that does not read one refuses it as a usage error on either side.
// The units come from `qv70 sim init`, through the whole chain.
#include "run_process.h"
#include "scratch_dir.h"
#include "wave_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace qv70::test {
namespace {

namespace fs = std::filesystem;

// Fixture that gives each test its own scratch folder under QV70_TEST_TMP and runs the built qv70
// program with no device library in its environment.
class SharedFlags : public ::testing::Test {
protected:
    ScratchDir scratch{QV70_TEST_TMP};

    // qv70 with `env` before it; standard output and standard error together.
    ProcessResult Qv70(const std::string& args, const std::string& env = "") {
        // The shell runs this line, so `env` must be zero or more `NAME=value ` assignments ending
        // in a space. Standard input comes from /dev/null, so a command that asks for confirmation
        // reads end of input and cannot wait for a keyboard.
        return RunProcess(env + ShellQuote(QV70_CLI) + " " + args + " </dev/null 2>&1");
    }
};

// Each flag appears once before and once after the subcommand. The message always names the long
// form, so `ls -y` must also report `--yes`.
TEST_F(SharedFlags, AFlagTheCommandDoesNotReadIsAUsageErrorOnEitherSide) {
    const std::string setup = ShellQuote(scratch / "setup");
    struct Case {
        std::string args;
        const char* shown;
    };
    const Case cases[] = {
        {"--unit 1 units", "--unit does not apply to units"},
        {"units --unit 1", "--unit does not apply to units"},
        {"--yes ls", "--yes does not apply to ls"},
        {"ls -y", "--yes does not apply to ls"},
        {"--slot 1 ls", "--slot does not apply to ls"},
        {"--json put x.wav --slot 0", "--json does not apply to put"},
        {"put x.wav --slot 0 --json", "--json does not apply to put"},
        {"stop --yes", "--yes does not apply to stop"},
        {"--unit 0 wav check x.wav", "--unit does not apply to wav check"},
        {"wav clean a.wav b.wav --json", "--json does not apply to wav clean"},
        {"info show x.csv --slot 4", "--slot does not apply to info show"},
        {"--json sim init " + setup, "--json does not apply to sim init"},
        {"sim init " + setup + " --unit 0", "--unit does not apply to sim init"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ProcessResult result = Qv70(c.args);
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_NE(result.output.find(c.shown), std::string::npos) << result.output;
        // The device-absent message would only appear if the command had gone on to look for a
        // unit, so its absence shows the refusal came first.
        EXPECT_EQ(result.output.find("Cannot find USB device."), std::string::npos) << "no device traffic";
    }
    // Both `sim init` cases target this path, so neither refused form may have created the
    // simulated setup.
    EXPECT_FALSE(fs::exists(scratch / "setup")) << "a refused command writes nothing";
}

// A missing --slot is a usage error (exit 2) however the other shared flags are placed, including
// when --yes or --unit is given and only --slot is absent.
TEST_F(SharedFlags, ARequiredSharedFlagIsMissingOnBothSides) {
    for (const char* args : {"put x.wav", "get out.wav", "rm --yes", "--yes rm", "play", "--unit 1 play"}) {
        SCOPED_TRACE(args);
        const ProcessResult result = Qv70(args);
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_NE(result.output.find("--slot is required"), std::string::npos) << result.output;
    }
}

#ifdef QV70_USB_DRIVER
// Two units, numbered 0 and 1, with 16 MB cards.
class SharedFlagsOnUnits : public SharedFlags {
protected:
    // Every test of this fixture needs the two units to exist. EXPECT is used here, so a failed
    // init is reported but the test body still runs.
    SharedFlagsOnUnits() {
        const auto init = Qv70("sim init " + ShellQuote(scratch / "sim") + " --units 2 --size 16");
        EXPECT_EQ(init.exitCode, 0) << init.output;
    }
    // Points qv70 at the simulated units' config and at the unit driver under test. The trailing
    // space lets the result go directly before the program path.
    std::string Env() const {
        return "QV70_SIM_CONFIG=" + ShellQuote(scratch / "sim/sim.conf") +
               " QV70_UNIT_DRIVER=" + ShellQuote(QV70_USB_DRIVER) + " ";
    }
    // Standard output only.
    ProcessResult Printed(const std::string& args) {
        // Standard error goes to /dev/null, so the JSON parse below sees only what the command
        // printed as its result.
        return RunProcess(Env() + ShellQuote(QV70_CLI) + " " + args + " </dev/null 2>/dev/null");
    }
};

TEST_F(SharedFlagsOnUnits, JsonAndUnitMeanTheSameBeforeOrAfterTheSubcommand) {
    // Sentinel for the `units` rows, which list every unit instead of one.
    constexpr int kAllUnits = -1;
    struct Case {
        const char* args;
        bool json;
        int unit; // the unit ls shows, or kAllUnits for `units`
    };
    const Case cases[] = {
        {"--json units", true, kAllUnits},
        {"units --json", true, kAllUnits},
        {"units", false, kAllUnits},
        {"--json ls", true, 0},
        {"ls --json", true, 0},
        {"--unit 1 --json ls", true, 1},
        {"--unit 1 ls --json", true, 1},
        {"--json ls --unit 1", true, 1},
        {"ls --unit 1 --json", true, 1},
        {"ls", false, 0},
        {"--unit 1 ls", false, 1},
        {"ls --unit 1", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ProcessResult result = Printed(c.args);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // With exceptions disabled, text that is not JSON comes back as a discarded value. That
        // lets one comparison check both that JSON output parses and that plain output does not.
        const nlohmann::json parsed = nlohmann::json::parse(result.output, nullptr, false);
        ASSERT_EQ(!parsed.is_discarded(), c.json) << result.output;
        if (c.unit == kAllUnits && c.json) {
            ASSERT_EQ(parsed.size(), 2u) << result.output;
            EXPECT_EQ(parsed[1]["unit"], 1);
        } else if (c.unit == kAllUnits) {
            // `rfind(x, 0) == 0` is a starts-with test: the plain `units` table begins with its
            // "Index" header.
            EXPECT_EQ(result.output.rfind("Index", 0), 0u) << result.output;
        } else if (c.json) {
            EXPECT_EQ(parsed["unit"], c.unit);
            EXPECT_EQ(parsed["slots"].size(), 5u);
        } else {
            // Plain `ls` output must begin with the header naming the chosen unit. For example,
            // `--unit 1 ls` must start with "QV-70A unit 1" and a newline.
            EXPECT_EQ(result.output.rfind("QV-70A unit " + std::to_string(c.unit) + "\n", 0), 0u)
                << result.output;
        }
    }
}

// --slot, --unit and --yes all go before the subcommand here. The round trip on unit 1, slot 2
// must give back the same bytes, and rm must empty that slot.
TEST_F(SharedFlagsOnUnits, SlotAndYesBeforeTheSubcommand) {
    const std::string wave = NoiseWave(4000);
    WriteFileBytes(scratch / "A.WAV", wave);
    const auto put = Qv70("--slot 2 --unit 1 put " + ShellQuote(scratch / "A.WAV"), Env());
    ASSERT_EQ(put.exitCode, 0) << put.output;
    const auto get = Qv70("--unit 1 --slot 2 get " + ShellQuote(scratch / "back.wav"), Env());
    ASSERT_EQ(get.exitCode, 0) << get.output;
    EXPECT_TRUE(ReadFileBytes(scratch / "back.wav") == wave);

    const auto rm = Qv70("--yes --slot 2 --unit 1 rm", Env());
    ASSERT_EQ(rm.exitCode, 0) << rm.output;
    const auto ls = Printed("--unit 1 --json ls");
    ASSERT_EQ(ls.exitCode, 0);
    // After rm, the JSON listing shows the emptied slot with a null file.
    EXPECT_TRUE(nlohmann::json::parse(ls.output)["slots"][2]["file"].is_null()) << ls.output;
}

// Only unit 1's card is made unreadable. Both ls forms and get must fail with exactly the unit's
// message, get must not create its output file, and unit 0 must still work.
TEST_F(SharedFlagsOnUnits, LsAndGetGiveTheUnitsMessageForACardItCannotRead) {
    const std::string card = scratch / "sim/unit1.card";
    WriteFileBytes(card, std::string(fs::file_size(card), '\0')); // a card never formatted
    const std::string out = scratch / "out.wav";
    const std::string commands[] = {"--unit 1 ls", "ls --json --unit 1", "--unit 1 get --slot 0 " + out};
    for (const std::string& args : commands) {
        SCOPED_TRACE(args);
        const ProcessResult result = Qv70(args, Env());
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, "Cannot get information. Format Sonorelay.\n");
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(Qv70("--unit 0 ls", Env()).exitCode, 0) << "the other unit still answers";
}
#endif

} // namespace
} // namespace qv70::test
