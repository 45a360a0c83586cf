// qv70 sim init --sample-disc: the simulated sample-data disc holds every
// file the default media sets name, each one the unit accepts as it is.
#include "run_process.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qv70::test {
namespace {

TEST(SampleDisc, SimInitMakesEveryFileOfTheSetsInTheUnitsFormat) {
    // ScratchDir provides a fresh folder under QV70_TEST_TMP for this test.
    ScratchDir scratch(QV70_TEST_TMP);
    const std::string setup = scratch / "sim";
    const ProcessResult init =
        RunProcess(std::string(QV70_CLI) + " sim init " + ShellQuote(setup) + " --sample-disc 2>&1");
    ASSERT_EQ(init.exitCode, 0) << init.output;
    // The exported path is expected in single quotes, so a shell can source it even though "Sample
    // data" holds a space.
    EXPECT_NE(init.output.find("export QV70_SAMPLE_DISC='" + setup + "/disc'"), std::string::npos)
        << init.output;

    const std::string sign = setup + "/disc/English/Sample data/Sign/";
    const std::string bgm = setup + "/disc/English/Sample data/BGM/";
    std::string files;
    for (const char* name : {"SIGN0010.WAV", "SIGN0018.WAV", "SIGN0020.WAV", "SIGN0025.WAV"})
        files += " " + ShellQuote(sign + name);
    for (const char* name :
         {"BGM_0001.WAV", "BGM_0002.WAV", "Z05CMA1.WAV", "Z05CMB1.WAV", "Z05BGMA1.WAV", "Z05BGMB1.WAV"})
        files += " " + ShellQuote(bgm + name);
    // One wav check run covers all ten files. It must exit 0 and print neither "needs a clean
    // copy" nor "invalid".
    const ProcessResult check = RunProcess(std::string(QV70_CLI) + " wav check" + files + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(check.output.find("needs a clean copy"), std::string::npos) << check.output;
    EXPECT_EQ(check.output.find("invalid"), std::string::npos) << check.output;
    // The check must not have written a ".speech.wav" file beside the first sign file.
    EXPECT_FALSE(std::filesystem::exists(sign + "SIGN0010.WAV.speech.wav"));
}

TEST(SampleDisc, SimInitPrintsPathsThatHoldFromAnyFolder) {
    ScratchDir scratch(QV70_TEST_TMP);
    // The command runs from the scratch folder with the relative folder "rel". The printed paths
    // must still be absolute.
    const ProcessResult init = RunProcess("cd " + ShellQuote(scratch.Path()) + " && " +
                                          ShellQuote(QV70_CLI) + " sim init rel --sample-disc 2>&1");
    ASSERT_EQ(init.exitCode, 0) << init.output;
    // canonical throws when "rel" does not exist, so this line also fails if init did not create
    // the folder.
    const std::string folder = std::filesystem::canonical(scratch / "rel").string();
    EXPECT_NE(init.output.find("export QV70_SAMPLE_DISC='" + folder + "/disc'\n"), std::string::npos)
        << init.output;
    // The expected text ends with "\n", so nothing may follow the quoted path on its line.
    EXPECT_NE(init.output.find("export QV70_SIM_CONFIG='" + folder + "/sim.conf'\n"), std::string::npos)
        << init.output;
}

} // namespace
} // namespace qv70::test
