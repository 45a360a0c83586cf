// qv70's bench tests as processes through the whole chain (qv70dev, the
// stand-in kernel, QV70_USB, simulated units from `qv70 sim init
// --test-files`): `test memory` against clean and faulty units, with the card
// checked by fsck.fat and mtools afterwards, and `test status` decoding keys
// staged on the unit's line.
#include "fat_volume_check.h"
#include "run_process.h"
#include "scratch_dir.h"
#include "scratch_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>

namespace qv70::test {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// The prompt as printed when --yes answers it, with the answer echoed on the same line.
const std::string kAsked = "The memory test formats the card and every file on it is lost. Continue? Yes\n";
// The four test files a QV-70R's card holds after a passing memory test.
const Names kQv70RFiles = {"1KHZ.WAV", "20HZ.WAV", "20KHZ-L.WAV", "MUTE.WAV"};

class BenchTestCommands : public ::testing::Test {
protected:
    // One QV-70R with a 16 MB card, its line carrying `words`, and the test files.
    void MakeSetup(const std::string& words = "") {
        // Each call starts a fresh simulation, so repeated calls in one test reset the card.
        fs::remove_all(scratch / "sim");
        const auto init = RunProcess(ShellQuote(QV70_CLI) + " sim init " + ShellQuote(scratch / "sim") +
                                     " --model QV-70R --size 16 --test-files");
        ASSERT_EQ(init.exitCode, 0) << init.output;
        m_initOutput = init.output;
        std::string config = ReadFileBytes(scratch / "sim/sim.conf");
        // Appends the words to the end of the first unit line of sim.conf; with none, only a space
        // is added.
        config.insert(config.find('\n', config.find("\nunit ") + 1), " " + words);
        WriteFileBytes(scratch / "sim/sim.conf", config);
    }
    ProcessResult Qv70(const std::string& args, const std::string& env = "") {
        // stdin is /dev/null so a prompt reads end of input, and stderr joins the captured output.
        return RunProcess(env + "QV70_SIM_CONFIG=" + ShellQuote(scratch / "sim/sim.conf") +
                          " QV70_UNIT_DRIVER=" + ShellQuote(QV70_USB_DRIVER) + " " + ShellQuote(QV70_CLI) +
                          " " + args + " </dev/null 2>&1");
    }
    std::string Files() const { return scratch / "sim/testfiles"; }
    void ExpectCleanCard(const Names& names) {
        ExpectCleanCardImage(QV70_CLI, scratch / "sim/unit0.card", scratch / "volume.img", names);
    }

    ScratchDir scratch{QV70_TEST_TMP};
    std::string m_initOutput;
};

TEST_F(BenchTestCommands, SimInitWritesTestFilesTheWaveRuleAccepts) {
    MakeSetup();
    EXPECT_NE(m_initOutput.find("export QV70_TEST_FILES='" + Files() + "'"), std::string::npos)
        << m_initOutput;
    // All eight generated files, more than the QV-70R's card receives, must pass the wave check.
    for (const char* name : {"1KHZ.WAV", "20HZ.WAV", "50HZ.WAV", "200HZ.WAV", "10KHZ.WAV", "20KHZ.WAV",
                             "20KHZ-L.WAV", "MUTE.WAV"}) {
        const std::string path = Files() + "/" + name;
        const auto check = Qv70("wav check " + ShellQuote(path));
        EXPECT_EQ(check.output, path + ": ok\n") << name;
    }
    const auto silence = RunProcess("sox " + ShellQuote(Files() + "/MUTE.WAV") + " -n stat 2>&1");
    EXPECT_NE(silence.output.find("Maximum amplitude:     0.000000"), std::string::npos) << silence.output;
}

TEST_F(BenchTestCommands, MemoryTestOutcomes) {
    struct Case {
        const char* words;    // staged on the unit's line
        const char* expected; // the JSON result
        Names card;           // the card afterwards
    };
    const Case cases[] = {
        {"", R"({"format":"OK","write":"OK","read":"OK","compare":"OK"})", kQv70RFiles},
        {"corrupt-read=16384", R"({"format":"OK","write":"OK","read":"NG","compare":"NG"})", kQv70RFiles},
        {"corrupt-read=441043", R"({"format":"OK","write":"OK","read":"NG","compare":"NG"})", kQv70RFiles},
        {"stall-read=20000", R"({"format":"OK","write":"OK","read":"NG","compare":"NG"})", kQv70RFiles},
        {"fail-request=0xFF", R"({"format":"NG"})", {}},                      // every status word 0xFFFF
        {"fail-request=0x85", R"({"format":"NG"})", {"OLD.WAV", "QV70.CSV"}}, // no media id: nothing starts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        MakeSetup();
        // OLD.WAV is put before the fault words are staged, so the upload runs on a clean unit and
        // the card starts non-empty.
        const std::string old = scratch / "OLD.WAV";
        fs::copy_file(Files() + "/MUTE.WAV", old, fs::copy_options::overwrite_existing);
        ASSERT_EQ(Qv70("put " + ShellQuote(old) + " --slot 0").exitCode, 0);
        std::string config = ReadFileBytes(scratch / "sim/sim.conf");
        config.insert(config.find('\n', config.find("\nunit ") + 1), std::string(" ") + c.words);
        WriteFileBytes(scratch / "sim/sim.conf", config);

        const auto run = Qv70("test memory --yes --json --files " + ShellQuote(Files()));
        // Exit 1 exactly when any step of the expected result is NG.
        EXPECT_EQ(run.exitCode, std::string(c.expected).find("NG") == std::string::npos ? 0 : 1)
            << run.output;
        // The JSON begins at the first brace after the prompt; with none the substring is empty
        // and the non-throwing parse yields a discarded value that fails the comparison.
        const std::string json = run.output.substr(std::min(run.output.find('{'), run.output.size()));
        EXPECT_EQ(nlohmann::json::parse(json, nullptr, false), nlohmann::json::parse(c.expected))
            << run.output;
        // A failed format leaves the card empty or untouched depending on the case; every other
        // case ends with the four test files.
        ExpectCleanCard(c.card);
    }
}

TEST_F(BenchTestCommands, ReadBackCopiesAreWhatWasWritten) {
    MakeSetup();
    // Files are found through QV70_TEST_FILES instead of --files.
    const auto run = Qv70("test memory --yes", "QV70_TEST_FILES=" + ShellQuote(Files()) + " ");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, kAsked + "Format:   OK\nWrite:    OK\nRead:     OK\nCompare:  OK\n");
    // Each read-back copy under readfile/ matches its source byte for byte.
    for (const std::string& name : kQv70RFiles)
        EXPECT_EQ(ReadFileBytes(Files() + "/readfile/" + name), ReadFileBytes(Files() + "/" + name)) << name;
}

TEST_F(BenchTestCommands, RefusedOrMissingFilesLoseNothingOrSayWhy) {
    MakeSetup();
    const std::string old = scratch / "OLD.WAV";
    fs::copy_file(Files() + "/MUTE.WAV", old);
    ASSERT_EQ(Qv70("put " + ShellQuote(old) + " --slot 0").exitCode, 0);

    // Without --yes the prompt reads /dev/null, so the command refuses and says how to answer.
    const auto refused = Qv70("test memory --files " + ShellQuote(Files()));
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("(--yes answers Yes)"), std::string::npos) << refused.output;
    ExpectCleanCard({"OLD.WAV", "QV70.CSV"}); // not formatted

    fs::remove(Files() + "/MUTE.WAV");
    fs::rename(Files() + "/20HZ.WAV", Files() + "/20hz.wav"); // found without regard to case
    // With MUTE.WAV gone, the format succeeds, the write fails, and the card keeps the three files
    // that still exist.
    const auto missing = Qv70("test memory --yes --files " + ShellQuote(Files()));
    EXPECT_EQ(missing.exitCode, 1) << missing.output;
    EXPECT_EQ(missing.output, kAsked + "Format:   OK\nInvalid file.\nWrite:    NG\n");
    ExpectCleanCard({"1KHZ.WAV", "20HZ.WAV", "20KHZ-L.WAV"});
}

TEST_F(BenchTestCommands, StatusDecodesStagedKeysAndInputs) {
    MakeSetup("keys=0x11 inputs=0x0008");
    const auto run = Qv70("test status --json");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto status = nlohmann::json::parse(run.output);
    EXPECT_EQ(status["model"], "QV-70R");
    EXPECT_EQ(status["unit"], 0);
    EXPECT_EQ(status["firmware"], 100);
    // Raw status words are printed as four-digit hex strings.
    EXPECT_EQ(status["operating_status"], "0x02EE");
    EXPECT_EQ(status["input_status"], "0xF9DF");
    EXPECT_EQ(status["keys"]["Key SW: 1:"], "ON");
    EXPECT_EQ(status["keys"]["Key SW: 2:"], "OFF");
    EXPECT_EQ(status["keys"]["Activation: 1:"], "ON");
    EXPECT_EQ(status["inputs"]["Operation SW:"], "MONITOR"); // bits 3-5: 2 -> 3
    EXPECT_EQ(status["inputs"]["Interval Timer SW:"], "no repeat");
    // The text form prints the same fields, keys indented by two spaces.
    const auto text = Qv70("test status");
    EXPECT_NE(text.output.find("model: QV-70R\n"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("  Key SW: 1: ON\n"), std::string::npos) << text.output;
}

} // namespace
} // namespace qv70::test
