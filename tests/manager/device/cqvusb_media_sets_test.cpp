// Default media sets: the choice of set, the sample disc, and the write of a
// set with one overall progress bar.
#include "cqvusb_fixture.h"
#include "scoped_env.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace qv70::test {
namespace {

namespace fs = std::filesystem;
using Set = CQVUsb::_tagPreinstallMediaFileSet;

// Records each percentage the set write reports, in order.
struct Percentages final : FnProgressUpdate {
    std::vector<std::uint32_t> values;
    void operator()(std::uint32_t v) override { values.push_back(v); }
};
// A cancel check that never asks to stop.
struct NeverCancel final : FnCheckCancel {
    bool operator()() override { return false; }
};

// One expected set: model text, alternate flag and variant go in; a folder and four slot file
// names come out, with nullptr where a slot gets no file.
struct SetCase {
    std::string model;
    bool alternate;
    int variant;
    const char* folder;
    std::array<const char*, 4> files;
};

class SetChoiceTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetChoiceTest, ModelAlternateAndVariantPickTheSet) {
    const SetCase& c = GetParam();
    // The lookup returns a reference to a set; folder and names are compared as C strings, and
    // nullptr matches only nullptr.
    const Set& set = CQVUsb::GetPreinstallMediaFileSet(c.model, c.alternate, c.variant);
    EXPECT_STREQ(set.pszFolder, c.folder);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_STREQ(set.apszFileName[i], c.files[i]) << i;
}

constexpr const char* kSign = "English\\Sample data\\Sign";
constexpr const char* kBgm = "English\\Sample data\\BGM";

// The model text must match exactly. Lowercase qv-70a, QV-70S and variant 2 of QV-70A all get a
// set with no folder and no files.
INSTANTIATE_TEST_SUITE_P(
    Sets, SetChoiceTest,
    ::testing::Values(
        SetCase{"QV-70R", false, 0, kSign, {"SIGN0010.WAV", "SIGN0025.WAV", "SIGN0020.WAV", nullptr}},
        SetCase{"QV-70A", false, 1, kBgm, {"Z05CMA1.WAV", "Z05CMB1.WAV", "Z05BGMA1.WAV", "Z05BGMB1.WAV"}},
        SetCase{"QV-70A", false, 0, kBgm, {nullptr, nullptr, "BGM_0001.WAV", "BGM_0002.WAV"}},
        SetCase{"QV-70A", true, 0, kSign, {"SIGN0010.WAV", "SIGN0018.WAV", nullptr, nullptr}},
        SetCase{"QV-70A", false, 2, nullptr, {nullptr, nullptr, nullptr, nullptr}},
        SetCase{"MC-70QV", false, 0, kSign, {nullptr, "SIGN0025.WAV", "SIGN0020.WAV", nullptr}},
        SetCase{"qv-70a", false, 0, nullptr, {nullptr, nullptr, nullptr, nullptr}},
        SetCase{"QV-70S", false, 0, nullptr, {nullptr, nullptr, nullptr, nullptr}}));

class MediaSetWriteTest : public CQVUsbTest {
protected:
    // A sample disc folder with the wave files of the sets.
    std::string MakeDisc() {
        // Builds the disc tree in the scratch folder, with the Sign and BGM sub-folders that the
        // sets name.
        const fs::path root = scratch / "disc";
        for (const char* sub : {"English/Sample data/Sign", "English/Sample data/BGM"})
            fs::create_directories(root / sub);
        // The Sign files are made with CanonicalWave(3000) and the BGM files with
        // CanonicalWave(30000), so the BGM writes are the larger ones.
        for (const char* name : {"SIGN0010.WAV", "SIGN0018.WAV", "SIGN0020.WAV", "SIGN0025.WAV"})
            WriteFileBytes((root / "English/Sample data/Sign" / name).string(), CanonicalWave(3000));
        for (const char* name : {"BGM_0001.WAV", "BGM_0002.WAV"})
            WriteFileBytes((root / "English/Sample data/BGM" / name).string(), CanonicalWave(30000));
        return root.string();
    }
    Percentages percentages;
    NeverCancel never;
    // Bundles the recorder and the never-cancel check that the writes report through.
    ProgressCtrlForHdd2Ev progress{&percentages, &never};
};

// Even with no file in any of the four slots, each slot moves the bar a quarter, and the device is
// never touched.
TEST_F(MediaSetWriteTest, EmptySetWritesNothingAndFillsTheBarInFourSteps) {
    const Set& empty = CQVUsb::GetPreinstallMediaFileSet("QV-70BU", false, 0);
    EXPECT_TRUE(CQVUsb::WritePreinstallMediaFiles(empty, empty.pszFolder, progress));
    EXPECT_EQ(percentages.values, (std::vector<std::uint32_t>{25, 50, 75, 100}));
    EXPECT_TRUE(device.log.empty());
}

// This set has no files for slots 0 and 1, so 25 and 50 are reported before any data is sent. The
// BGM files then land in slots 2 and 3, and no value passes 100.
TEST_F(MediaSetWriteTest, Variant0JumpsToHalfBeforeTheFirstWrite) {
    const std::string folder = MakeDisc() + "/English/Sample data/BGM";
    const Set& set = CQVUsb::GetPreinstallMediaFileSet("QV-70A", false, 0);
    EXPECT_TRUE(CQVUsb::WritePreinstallMediaFiles(set, folder.c_str(), progress));
    ASSERT_GE(percentages.values.size(), 3u);
    EXPECT_EQ(percentages.values[0], 25u);
    EXPECT_EQ(percentages.values[1], 50u);
    for (const std::uint32_t v : percentages.values)
        EXPECT_LE(v, 100u);
    EXPECT_EQ(device.slots[2]->name, "BGM_0001.WAV");
    EXPECT_EQ(device.slots[3]->name, "BGM_0002.WAV");
}

// Slot 2 already holds a file, so the write stops there with the same-file message. Slots 0 and 1
// keep what was just written to them.
TEST_F(MediaSetWriteTest, StopsAtTheFirstFailingSlotAndKeepsEarlierFiles) {
    const std::string folder = MakeDisc() + "/English/Sample data/Sign";
    device.slots[2] = RecordingDevice::UnitFile{"HELD.WAV", "h"};
    const Set& set = CQVUsb::GetPreinstallMediaFileSet("QV-70R", false, 0);
    EXPECT_FALSE(CQVUsb::WritePreinstallMediaFiles(set, folder.c_str(), progress));
    EXPECT_EQ(device.slots[0]->name, "SIGN0010.WAV");
    EXPECT_EQ(device.slots[1]->name, "SIGN0025.WAV");
    EXPECT_EQ(device.slots[2]->name, "HELD.WAV");
    EXPECT_EQ(ui.MessageTexts(), (std::vector<std::string>{"Same file already exists."}));
}

TEST_F(MediaSetWriteTest, InitWavefileWriteFromTheSimulatedDiscLeavesTheCwdAlone) {
    const fs::path cwd = fs::current_path();
    // QV70_SAMPLE_DISC names the disc folder. Pointed at a missing folder, it brings up the
    // insert-disc question, and answering No leaves the device untouched.
    test::ScopedEnv sampleDisc("QV70_SAMPLE_DISC", scratch / "nodisc");
    ui.ExpectMessage("Set supplied CD-R.", Answer::No);
    CQVUsb::InitWavefileWrite();
    EXPECT_TRUE(device.log.empty());

    // With a real disc the MC-70QV set fills slots 1 and 2 and the panel rows are refreshed from
    // the unit. The bar ends at 100 and the working directory is unchanged.
    sampleDisc.Set(MakeDisc());
    context.unitPanel.model = "MC-70QV";
    ui.ExpectMessage("Data written correctly.", Answer::Ok);
    CQVUsb::InitWavefileWrite();
    EXPECT_EQ(fs::current_path(), cwd);
    EXPECT_EQ(device.slots[1]->name, "SIGN0025.WAV");
    EXPECT_EQ(device.slots[2]->name, "SIGN0020.WAV");
    EXPECT_EQ(context.unitPanel.rows[1].fileName, "SIGN0025.WAV");
    EXPECT_EQ(context.unitPanel.rows[1].size, "3");
    EXPECT_EQ(ui.Progresses().back()->positions.back(), 100);
}

TEST_F(MediaSetWriteTest, InitWavefileWriteReportsAFailedSet) {
    const test::ScopedEnv sampleDisc("QV70_SAMPLE_DISC", MakeDisc());
    context.unitPanel.model = "QV-70R";
    // With the device absent, the USB message comes first, then the failure message, and the bar
    // is set back to 0.
    device.present = false;
    ui.ExpectMessage("Cannot find USB device.", Answer::Ok);
    ui.ExpectMessage("Failed to write data.", Answer::Ok);
    CQVUsb::InitWavefileWrite();
    EXPECT_EQ(ui.Progresses().back()->positions.back(), 0);
}

} // namespace
} // namespace qv70::test
