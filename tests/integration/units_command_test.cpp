// qv70 units as a process, against setups made by `qv70 sim init`: the walk
// over device indexes, text and JSON output, and no units.
#include "run_process.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace qv70::test {
namespace {

// Each test runs the qv70 CLI as its own process through a shell, against configuration files kept
// in this test's scratch folder.
class UnitsCommand : public ::testing::Test {
protected:
    ScratchDir scratch{QV70_TEST_TMP};

    // Lays out a simulated setup with `units` units under the scratch folder's "sim" and returns
    // the sim.conf it writes there. A failed init is recorded as a test failure, but the path is
    // still returned.
    std::string SimInit(int units) {
        const auto result = RunProcess(ShellQuote(QV70_CLI) + " sim init " + ShellQuote(scratch / "sim") +
                                       " --units " + std::to_string(units));
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return scratch / "sim/sim.conf";
    }

    // Standard output only, or with `stderrOnly` standard error only.
    ProcessResult Units(const std::string& config, const std::string& driver, const std::string& args = "",
                        bool stderrOnly = false) {
        // The braces group the command so the redirection covers all of it. With stderrOnly, "2>&1
        // >/dev/null" first points standard error at the captured output and then sends standard
        // output away; otherwise standard error is dropped. A non-empty args must begin with a
        // space, as in " --json".
        return RunProcess("{ QV70_SIM_CONFIG=" + ShellQuote(config) +
                          " QV70_UNIT_DRIVER=" + ShellQuote(driver) + " " + ShellQuote(QV70_CLI) + " units" +
                          args + (stderrOnly ? " 2>&1 >/dev/null; }" : " 2>/dev/null; }"));
    }
};

TEST_F(UnitsCommand, NoUnitFound) {
    const std::string config = scratch / "empty.conf";
    WriteFileBytes(config, "# no units\n");
    // A config that is only a comment yields no units: exit code 1 and the message on standard
    // error.
    const auto result = Units(config, QV70_STUB_DRIVER, "", true);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "No unit found.\n");
    // A second run captures standard output alone, to show the message went only to standard
    // error.
    EXPECT_EQ(Units(config, QV70_STUB_DRIVER).output, "") << "nothing on standard output";
}

TEST_F(UnitsCommand, EveryUnitThatOpensIsListed) {
    const std::string config = SimInit(3);
    const auto result = Units(config, QV70_STUB_DRIVER, " --json");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto units = nlohmann::json::parse(result.output);
    ASSERT_EQ(units.size(), 3u);
    for (size_t i = 0; i < units.size(); ++i) {
        // Indexes are consecutive from 0 in the order of the JSON array.
        EXPECT_EQ(units[i]["index"], i);
        for (const char* key : {"model", "unit", "firmware", "free_bytes", "card"})
            EXPECT_TRUE(units[i].contains(key)) << key;
        // The stub driver opens each unit but answers no status. Every key is still present, with
        // model null and card false.
        EXPECT_TRUE(units[i]["model"].is_null()) << "the stub answers no status";
        EXPECT_EQ(units[i]["card"], false);
    }

    const auto text = Units(config, QV70_STUB_DRIVER);
    ASSERT_EQ(text.exitCode, 0) << text.output;
    EXPECT_NE(text.output.find("Index"), std::string::npos);
    // With three units, the last table row starts "2 " right after a newline.
    EXPECT_NE(text.output.find("\n2 "), std::string::npos) << text.output;
}

TEST_F(UnitsCommand, BadConfigurationIsReportedAndNoUnitFound) {
    const std::string config = scratch / "bad.conf";
    WriteFileBytes(config, "unit model=QV-99\n");
    const auto result = Units(config, QV70_STUB_DRIVER, "", true);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("QV70_SIM_CONFIG: " + config + ":1:"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("No unit found.\n"), std::string::npos) << result.output;
}

TEST_F(UnitsCommand, KernelShutsDownQuietlyAtExit) {
    const std::string config = SimInit(2);
    const auto result = Units(config, QV70_STUB_DRIVER, "", true);
    EXPECT_EQ(result.exitCode, 0);
    // Only standard error is captured, so empty output means nothing was printed during shutdown.
    EXPECT_EQ(result.output, "") << "no leak report, no verifier fault";
}

#ifdef QV70_USB_DRIVER
// Built only with the USB driver. Here the firmware answers status, so model is a string, card is
// true and free space is above zero.
TEST_F(UnitsCommand, SimulatedUnitsThroughTheUnitDriver) {
    const std::string config = SimInit(2);
    const auto result = Units(config, QV70_USB_DRIVER, " --json");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto units = nlohmann::json::parse(result.output);
    ASSERT_EQ(units.size(), 2u);
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i]["unit"], i);
        EXPECT_TRUE(units[i]["model"].is_string());
        EXPECT_EQ(units[i]["card"], true);
        EXPECT_GT(units[i]["free_bytes"].get<long long>(), 0);
    }
}
#endif

} // namespace
} // namespace qv70::test
