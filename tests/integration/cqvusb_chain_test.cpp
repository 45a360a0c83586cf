// CQVUsb through the whole chain in this process: qv70dev loaded with
// dlopen, the stand-in kernel, QV70_USB, the bus and three simulated units
// made by `qv70 sim init` (unit 1's card write-protected, unit 2 the one whose
// cable is pulled).  After every test that writes, the card's FAT volume is
// extracted and checked by fsck.fat and mtools.
#include "cqvusb.h"
#include "device_library.h"
#include "fat_image.h"
#include "fat_volume_check.h"
#include "run_process.h"
#include "scratch_dir.h"
#include "scratch_files.h"
#include "scripted_ui_port.h"
#include "stand_in_bus.h"
#include "wave_bytes.h"
#include "working_folder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace qv70::test {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// Device indexes of the three simulated units; SetUpTestSuite marks unit 1 write-protected, and
// the unplug test pulls unit 2.
constexpr DWORD kUnit = 0;
constexpr DWORD kProtectedUnit = 1;
constexpr DWORD kUnpluggedUnit = 2; // the last port: pulling it moves no other index

// Callers pass the wanted file size less 44, so the wave file comes out at exactly that size:
// 16341 sample bytes give a 16385-byte file. seed varies the noise so that files in one test
// differ.
std::string Wave(std::uint32_t sampleBytes, std::uint32_t seed = 1) {
    return NoiseWave(sampleBytes, seed);
}

// Bytes of every value, for files that are no wave.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + (i >> 8));
    return bytes;
}

class CQVUsbChain : public ::testing::Test {
protected:
    // Runs once for the suite: s_setup is set first and never freed, so the simulator folder, the
    // environment and the shared device outlast every test, and a repeat call returns at once.
    static void SetUpTestSuite() {
        if (s_setup)
            return;
        s_setup = new ScratchDir(QV70_TEST_TMP);
        const std::string folder = *s_setup / "sim";
        const auto init =
            RunProcess(ShellQuote(QV70_CLI) + " sim init " + ShellQuote(folder) + " --units 3 --size 16");
        ASSERT_EQ(init.exitCode, 0) << init.output;
        // Unit 1 gets a write-protected card.
        std::string config = ReadFileBytes(folder + "/sim.conf");
        // The trailing space keeps the match on unit 1's own line and off any longer id that
        // starts with 1; protect=1 is added at the end of that line, just before its newline.
        const size_t line = config.find("id=1 ");
        ASSERT_NE(line, std::string::npos) << config;
        config.insert(config.find('\n', line), " protect=1");
        WriteFileBytes(folder + "/sim.conf", config);
        // Both variables are set before the library is loaded and the device is made, so they are
        // already in place when the library and driver run.
        setenv("QV70_SIM_CONFIG", (folder + "/sim.conf").c_str(), 1);
        setenv("QV70_UNIT_DRIVER", QV70_USB_DRIVER, 1);
        // RTLD_NOW resolves every symbol at load time, so a missing symbol fails here with dlerror
        // instead of at its first call.
        void* library = dlopen(QV70_DEVLIB, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto create = reinterpret_cast<Qv70CreateDeviceFn>(dlsym(library, kQv70CreateDeviceExport));
        IQv70UsbDevice* device = nullptr;
        ASSERT_EQ(create(&device), S_OK);
        // Release gives back the reference that create handed out, once ShareDevice has been given
        // the device.
        ShareDevice(device);
        device->Release();
    }

    // binding is built from context; context is declared before binding, so it is built first, and
    // its ui and workingFolder pointers are filled in before any test body runs.
    CQVUsbChain() : binding(context) {
        context.ui = &ui;
        context.workingFolder = &workingFolder;
    }
    // The loop runs up to and including kInfoFileSlot so the information file goes too; the
    // assertion needs true even for a slot that is already empty, as every slot is before the
    // first test.
    void SetUp() override {
        // Every test starts on an empty card of unit 0.
        for (WORD slot = 0; slot <= kInfoFileSlot; ++slot)
            ASSERT_TRUE(CQVUsb::RemoveSlotFile(slot, true)) << slot;
    }

    std::string MakeFile(const std::string& name, const std::string& bytes) {
        const std::string path = scratch / name;
        WriteFileBytes(path, bytes);
        return path;
    }
    // The checked write with a progress window, as the manager runs it.
    DWORD Put(const std::string& path, WORD slot) {
        // Each call opens a new progress window, so ui.Progresses().back() is the window of the
        // latest transfer.
        auto window = ui.OpenProgress(nullptr);
        return HddToEv(path.c_str(), slot, *window, true);
    }
    // Copies the card file named unitName to pcPath through a new progress window; the tests
    // expect false on a cancel or a pulled cable.
    bool Get(const std::string& unitName, const std::string& pcPath) {
        auto window = ui.OpenProgress(nullptr);
        return CQVUsb::CopyFileFromUnit(*window, unitName, pcPath);
    }
    // The user pulls the cable of the last unit during the n-th pump of the
    // progress window.
    void PullCableAtPump(int n) {
        // pumps lives in the lambda, and mutable lets it count across calls, so the cable is
        // pulled once, on exactly the n-th pump; later pumps do nothing until onPump is replaced
        // or cleared.
        ui.onPump = [n, pumps = 0](ProgressRecord&) mutable {
            if (++pumps == n) {
                EXPECT_TRUE(UnplugUnit(int(kUnpluggedUnit)));
            }
        };
    }
    // Card images live in the suite's shared folder, not in this test's scratch, because every
    // test uses the same simulator.
    static std::string CardPath(DWORD unit) {
        return *s_setup / ("sim/unit" + std::to_string(unit) + ".card");
    }

    // The card's volume passes fsck.fat and holds exactly `names`.
    void ExpectCleanCard(DWORD unit, const Names& names) {
        // Each call overwrites volume.img in this test's scratch with the volume extracted from
        // the card image.
        const std::string image = scratch / "volume.img";
        std::string error;
        ASSERT_TRUE(unitsim::ExtractFatVolume(CardPath(unit), image, &error)) << error;
        ExpectCleanFatVolume(image, names);
    }

    // Shared by the whole suite, while the members below are rebuilt for each test.
    static inline ScratchDir* s_setup = nullptr;
    ScratchDir scratch{QV70_TEST_TMP};
    ScriptedUiPort ui;
    WorkingFolder workingFolder{scratch.Path()};
    UnitContext context;
    UnitContextBinding binding;
};

TEST_F(CQVUsbChain, FilesComeBackByteIdenticalAroundEveryChunkAndPacketEdge) {
    // Up to 16 KiB the information file's slot takes any ".CSV" bytes, so the
    // small sizes go there as they are; larger files are waves in slot 0.
    struct Case {
        size_t size;
        WORD slot;
    };
    // Sizes sit just under, on and over 64 and 16384, plus 16448 = 16384 + 64, 32769 and a file of
    // 5 MiB and 3 bytes. Wave cases start at 16385, so c.size − 44 never wraps.
    constexpr Case kCases[] = {{0, 4},     {1, 4},     {63, 4},         {64, 4},
                               {65, 4},    {16383, 4}, {16384, 4},      {16385, 0},
                               {16448, 0}, {32769, 0}, {16385 + 64, 0}, {5 * 1024 * 1024 + 3, 0}};
    for (const Case& c : kCases) {
        const bool info = c.slot == kInfoFileSlot;
        const std::string name = info ? "QV70.CSV" : "DATA.WAV";
        const std::string bytes = info ? Pattern(c.size) : Wave(std::uint32_t(c.size - 44));
        ASSERT_EQ(Put(MakeFile(name, bytes), c.slot), ERROR_SUCCESS) << c.size;
        const std::string back = scratch / "back";
        ASSERT_TRUE(Get(name, back)) << c.size;
        // Each size must come back byte for byte and the card must hold only that one name; the
        // slot is then emptied so the next case starts on an empty card.
        EXPECT_TRUE(ReadFileBytes(back) == bytes) << c.size;
        ExpectCleanCard(kUnit, {name});
        ASSERT_TRUE(CQVUsb::RemoveSlotFile(c.slot, true));
    }
}

// 16385 is one byte over what the information slot takes: the put must fail with one message and
// leave the card empty, with no partial file.
TEST_F(CQVUsbChain, AnInformationFileLargerThanTheUnitTakesLeavesNothing) {
    EXPECT_NE(Put(MakeFile("QV70.CSV", Pattern(16385)), kInfoFileSlot), ERROR_SUCCESS);
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"Error occurred during writing."});
    ExpectCleanCard(kUnit, {});
}

TEST_F(CQVUsbChain, ACancelledWriteLeavesNoFileUnlessIncompleteFilesAreKept) {
    const std::string path = MakeFile("CANCEL.WAV", Wave(200000));
    // Cancelling at the third check must give ERROR_CANCELLED with no message box, and by default
    // the partial file is removed from the card.
    ui.cancelAtCheck = 3;
    EXPECT_EQ(Put(path, 1), ERROR_CANCELLED);
    EXPECT_TRUE(ui.MessageTexts().empty());
    ExpectCleanCard(kUnit, {});

    // With deleteIncompleteFiles off, the same cancel keeps CANCEL.WAV on the card, and the volume
    // must still pass fsck.fat.
    context.deleteIncompleteFiles = false; // "leave-cancelled"
    EXPECT_EQ(Put(path, 1), ERROR_CANCELLED);
    ExpectCleanCard(kUnit, {"CANCEL.WAV"});
}

TEST_F(CQVUsbChain, ACancelledReadLeavesNoPcFileAndTheUnitStaysUsable) {
    const std::string wave = Wave(300000);
    ASSERT_EQ(Put(MakeFile("READ.WAV", wave), 0), ERROR_SUCCESS);
    // The read is cancelled at the second check: no PC file and no scratch file beside it may
    // remain.
    ui.cancelAtCheck = 2;
    EXPECT_FALSE(Get("READ.WAV", scratch / "read.wav"));
    EXPECT_FALSE(fs::exists(scratch / "read.wav"));
    EXPECT_EQ(ScratchFilesBeside(scratch / "read.wav"), std::vector<std::string>{});
    // The latest progress window must have cancel disabled while the rest of the unit's file is
    // drained.
    EXPECT_FALSE(ui.Progresses().back()->cancel.CancelAllowed()) << "the drain cannot be cancelled";

    // With cancelling off the same file reads again to its end, which shows the earlier drain left
    // the unit usable.
    ui.cancelAtCheck = 0;
    ASSERT_TRUE(Get("READ.WAV", scratch / "read.wav")) << "the unit's file was read to its end";
    EXPECT_TRUE(ReadFileBytes(scratch / "read.wav") == wave);
}

TEST_F(CQVUsbChain, AFileOfExactlyTheFreeSpaceFitsOneByteMoreIsDiskFull) {
    const DWORD free = CQVUsb::GetUnitFreeBytes();
    // The ASSERT keeps free − 44 from wrapping, as DWORD is unsigned. A wave of free − 44 + 1
    // sample bytes makes a file of free + 1 bytes, which must be refused as disk full with nothing
    // written.
    ASSERT_GT(free, 44u);
    EXPECT_EQ(Put(MakeFile("FULL.WAV", Wave(free - 44 + 1)), 0), ERROR_DISK_FULL);
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"Disk full."});
    ExpectCleanCard(kUnit, {});

    // free − 44 sample bytes make a file of exactly free bytes, which must fit, leave 0 free and
    // read back whole.
    ASSERT_EQ(Put(MakeFile("FULL.WAV", Wave(free - 44)), 0), ERROR_SUCCESS);
    EXPECT_EQ(CQVUsb::GetUnitFreeBytes(), 0u);
    ASSERT_TRUE(Get("FULL.WAV", scratch / "full.wav"));
    EXPECT_TRUE(ReadFileBytes(scratch / "full.wav") == ReadFileBytes(scratch / "FULL.WAV"));
    ExpectCleanCard(kUnit, {"FULL.WAV"});
}

TEST_F(CQVUsbChain, AWriteProtectedCardTakesNothing) {
    // context is a per-test member, so switching to unit 1 lasts only for this test; the write
    // must be refused with the write-protect message and leave the card empty.
    context.deviceIndex = kProtectedUnit;
    EXPECT_EQ(Put(MakeFile("PROT.WAV", Wave(1000)), 0), DWORD(ERROR_WRITE_PROTECT));
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"Write protect."});
    ExpectCleanCard(kProtectedUnit, {});
}

TEST_F(CQVUsbChain, RefusalsBeforeAnyTraffic) {
    ASSERT_EQ(Put(MakeFile("SAME.WAV", Wave(1000)), 0), ERROR_SUCCESS);
    ASSERT_EQ(CQVUsb::ReadSlotEntry(0), 1);
    // free is read once SAME.WAV is on the card; unchanged free space at the end shows none of the
    // three refused writes put bytes on the card.
    const DWORD free = CQVUsb::GetUnitFreeBytes();
    // The same name into another slot: by the main view's check, and by the unit itself.
    CQVUsb::WriteDroppedFile({scratch / "SAME.WAV"}, 2);
    EXPECT_NE(Put(scratch / "SAME.WAV", 2), ERROR_SUCCESS);
    // No wave at all.
    EXPECT_EQ(Put(MakeFile("NOWAVE.WAV", "RIFF but nothing else"), 3), ERROR_FILE_CORRUPT);
    // One message per refusal, in order: the main view's duplicate check, the unit's own refusal
    // of the duplicate name, and the invalid wave.
    EXPECT_EQ(ui.MessageTexts(),
              (std::vector<std::string>{"Failed to write. Files duplicated.",
                                        "Error occurred during writing.", "Invalid file."}));
    EXPECT_EQ(CQVUsb::GetUnitFreeBytes(), free);
    ExpectCleanCard(kUnit, {"SAME.WAV"});
}

TEST_F(CQVUsbChain, PullingTheCableMidTransferFailsTheRequestAndHangsNothing) {
    // The write is cut at the third pump: it must fail, the unit must be unreachable, and after
    // replug the card must hold no file.
    context.deviceIndex = kUnpluggedUnit;
    const std::string wave = Wave(400000);
    const std::string path = MakeFile("UNPLUG.WAV", wave);
    PullCableAtPump(3);
    EXPECT_NE(Put(path, 0), ERROR_SUCCESS);
    EXPECT_FALSE(CQVUsb::IsUnitReachable());
    ASSERT_TRUE(ReplugUnit(int(kUnpluggedUnit)));
    // The replugged unit keeps the card until a handle opens it again (the
    // driver resets its pipes at every open, which ends the unfinished file).
    ASSERT_TRUE(CQVUsb::IsUnitReachable());
    ExpectCleanCard(kUnpluggedUnit, {});

    // And in the middle of a read.
    ui.onPump = nullptr;
    // onPump was cleared above so this put runs whole; the cable is then pulled at the third pump
    // of the read, which must fail and leave no PC file while the card keeps UNPLUG.WAV.
    ASSERT_EQ(Put(path, 0), ERROR_SUCCESS);
    PullCableAtPump(3);
    EXPECT_FALSE(Get("UNPLUG.WAV", scratch / "unplug.wav"));
    EXPECT_FALSE(fs::exists(scratch / "unplug.wav"));
    ASSERT_TRUE(ReplugUnit(int(kUnpluggedUnit)));
    ASSERT_TRUE(CQVUsb::IsUnitReachable());
    ExpectCleanCard(kUnpluggedUnit, {"UNPLUG.WAV"});
    // SetUp clears only unit 0, so unit 2's file is removed here while context still points at
    // unit 2.
    ui.onPump = nullptr;
    ASSERT_TRUE(CQVUsb::RemoveSlotFile(0, true));
}

TEST_F(CQVUsbChain, AFourSlotProjectIsBackedUpAndWrittenBack) {
    const Names names{"ANN.WAV", "CHIMEA.WAV", "CHIMEB.WAV", "MUSIC.WAV", "QV70.CSV"};
    const std::vector<std::string> waves{"ANN.WAV", "CHIMEA.WAV", "CHIMEB.WAV", "MUSIC.WAV"};
    // Slot n gets waves[n] with 40000 + 20000 × n sample bytes and seed n + 1, so no two files
    // share size or content.
    for (WORD slot = 0; slot < kSlotCount; ++slot)
        ASSERT_EQ(Put(MakeFile(waves[slot], Wave(40000 + 20000 * slot, slot + 1)), slot), ERROR_SUCCESS);
    context.unitPanel.model = "QV-70A";
    context.unitPanel.projectName = "CHAIN";
    // The information file is written from context.unitPanel, so the card then holds the four
    // waves and QV70.CSV.
    ASSERT_TRUE(CQVUsb::WriteUnitInformationFile(false));
    ExpectCleanCard(kUnit, names);

    const std::string project = scratch / "CHAIN";
    fs::create_directory(project);
    // ExpectMessage scripts a Yes to the backup prompt; the backup must copy each wave byte for
    // byte into the project folder.
    ui.ExpectMessage("Create Sonorelay's memory backup file. OK?", Answer::Yes);
    ASSERT_TRUE(CQVUsb::BackupUnitToFolder(project));
    for (const std::string& name : waves)
        EXPECT_TRUE(ReadFileBytes(project + "/" + name) == ReadFileBytes(scratch / name)) << name;

    // After a Yes to the format prompt the folder is written back; the last message must be the
    // saved notice, and every slot, the information file included, must read back equal to its
    // project copy.
    ui.ExpectMessage("Format Sonorelay to write files. OK?", Answer::Yes);
    ASSERT_TRUE(CQVUsb::WriteFolderToUnit(project));
    EXPECT_EQ(ui.MessageTexts().back(), "File saved.");
    ExpectCleanCard(kUnit, names);
    for (WORD slot = 0; slot <= kInfoFileSlot; ++slot) {
        const std::string name = slot < kSlotCount ? waves[slot] : "QV70.CSV";
        ASSERT_TRUE(Get(name, scratch / "again")) << name;
        EXPECT_TRUE(ReadFileBytes(scratch / "again") == ReadFileBytes(project + "/" + name)) << name;
    }
}

TEST_F(CQVUsbChain, ABackupOfAUnitWhoseInformationFileLagsStillWritesBackEveryFile) {
    // The information file names ANN.WAV only: CHIME.WAV came after it (a
    // put cut off before its update), and MUSIC.WAV it names is gone.
    ASSERT_EQ(Put(MakeFile("ANN.WAV", Wave(30000, 1)), 0), ERROR_SUCCESS);
    ASSERT_EQ(Put(MakeFile("MUSIC.WAV", Wave(20000, 3)), 3), ERROR_SUCCESS);
    context.unitPanel.model = "QV-70A";
    context.unitPanel.projectName = "LAG";
    context.unitPanel.rows[0].comment = "kept";
    // Written while slots 0 and 3 hold files, with a comment on row 0; the next two steps change
    // the slots after it.
    ASSERT_TRUE(CQVUsb::WriteUnitInformationFile(false));
    ASSERT_TRUE(CQVUsb::RemoveSlotFile(3, true));
    ASSERT_EQ(Put(MakeFile("CHIME.WAV", Wave(50000, 2)), 2), ERROR_SUCCESS);

    const std::string project = scratch / "LAG";
    fs::create_directory(project);
    ui.ExpectMessage("Create Sonorelay's memory backup file. OK?", Answer::Yes);
    ASSERT_TRUE(CQVUsb::BackupUnitToFolder(project));
    // The backed-up information file follows the slots as they are now: row 1 keeps the comment
    // from the old file, row 3 names CHIME.WAV though the old file did not, row 4 shows no file,
    // and the project name is kept.
    const std::string info = ReadFileBytes(project + "/QV70.CSV");
    EXPECT_NE(info.find("1,ANN.WAV,30,1,(no repeat),kept"), std::string::npos) << info;
    EXPECT_NE(info.find("3,CHIME.WAV,49,1,(no repeat),"), std::string::npos) << info;
    EXPECT_NE(info.find("4,(no file),0,0,(no repeat),"), std::string::npos) << info;
    EXPECT_NE(info.find("LAG"), std::string::npos) << info;

    ui.ExpectMessage("Format Sonorelay to write files. OK?", Answer::Yes);
    // Only the files in the folder are written back: the card ends with the two waves and the
    // information file, and CHIME.WAV reads back byte for byte.
    ASSERT_TRUE(CQVUsb::WriteFolderToUnit(project));
    ExpectCleanCard(kUnit, {"ANN.WAV", "CHIME.WAV", "QV70.CSV"});
    ASSERT_TRUE(Get("CHIME.WAV", scratch / "again"));
    EXPECT_TRUE(ReadFileBytes(scratch / "again") == ReadFileBytes(scratch / "CHIME.WAV"));
}

} // namespace
} // namespace qv70::test
