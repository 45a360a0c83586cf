// CQVUsb's single-file transfers, slot operations, information file and
// backup against the recording device.
#include "cqvusb_fixture.h"
#include "info_file_writer.h"
#include "scratch_files.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <vector>

namespace qv70::test {
namespace {

using Log = std::vector<std::string>;
namespace fs = std::filesystem;

// Collects every progress value the transfer reports.
struct RecordingProgress final : FnProgressUpdate {
    std::vector<std::uint32_t> values;
    void operator()(std::uint32_t v) override { values.push_back(v); }
};
// Answers cancel at exactly one numbered check; checks must be reset by hand before the next
// transfer, as the cancel test does.
struct CancelAt final : FnCheckCancel {
    int at = 0; // 1-based check that answers "cancel"; 0: never
    int checks = 0;
    bool operator()() override { return ++checks == at; }
};

class WriteFileToSlotTest : public CQVUsbTest {
protected:
    // Builds a fresh callback bundle around the two recorders for each call.
    DWORD Write(const std::string& path, WORD slot) {
        ProgressCtrlForHdd2Ev callbacks{&progress, &cancel};
        return CQVUsb::WriteFileToSlot(path, slot, &callbacks);
    }
    RecordingProgress progress;
    CancelAt cancel;
};

// 16,385 bytes: first a slot and free-space check in one open/close, then the file is opened, sent
// as one 16,384-byte chunk and one 1-byte chunk, ended and closed. Progress is the byte count
// already sent before each chunk, so 0 then 16,384.
TEST_F(WriteFileToSlotTest, ChunksOf16384WithProgressBeforeEachChunk) {
    const std::string path = MakeFile("BIG.CSV", std::string(16385, 'q'));
    EXPECT_EQ(Write(path, 4), ERROR_SUCCESS);
    EXPECT_EQ(device.TakeLog(),
              (Log{"Open(0)", "GetSlotEntry(4)", "GetFreeSpace", "Close", "OpenFileForWrite(0,BIG.CSV)",
                   "WriteFileData(16384)", "WriteFileData(1)", "EndWrite", "CloseFile"}));
    EXPECT_EQ(progress.values, (std::vector<std::uint32_t>{0, 16384}));
    EXPECT_EQ(device.slots[4]->data, std::string(16385, 'q'));
}

TEST_F(WriteFileToSlotTest, ByteIdenticalAcrossTheRunsThePcFileIsReadIn) {
    // Forty-eight full chunks plus 100 bytes, spanning three runs of sixteen chunks. Each byte
    // mixes its index with its chunk number, so a chunk that is written twice, skipped or out of
    // order shows as a mismatch. Its 49 chunks give 49 progress values.
    std::string data(3 * 16 * 16384 + 100, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 13 + i / 16384);
    const std::string path = MakeFile("RUNS.CSV", data);
    EXPECT_EQ(Write(path, 4), ERROR_SUCCESS);
    EXPECT_EQ(device.slots[4]->data, data);
    EXPECT_EQ(progress.values.size(), 49u);
}

// An empty file is still created, ended and closed, with no data write and no progress report.
TEST_F(WriteFileToSlotTest, EmptyFileIsCreatedAndFinishedWithoutData) {
    const std::string path = MakeFile("EMPTY.CSV", "");
    EXPECT_EQ(Write(path, 4), ERROR_SUCCESS);
    const Log log = device.TakeLog();
    EXPECT_EQ(Log(log.end() - 3, log.end()), (Log{"OpenFileForWrite(0,EMPTY.CSV)", "EndWrite", "CloseFile"}));
    EXPECT_TRUE(progress.values.empty());
}

TEST_F(WriteFileToSlotTest, ExactFreeSpaceFitsOneByteMoreIsDiskFull) {
    // CanonicalWave(1000) is 1,044 bytes, so exactly 1,044 free bytes are enough. At 1,043 the
    // call returns ERROR_DISK_FULL after the preflight alone, without opening a file.
    const std::string path = MakeFile("A.WAV", CanonicalWave(1000));
    device.freeBytes = 1044;
    EXPECT_EQ(Write(path, 0), ERROR_SUCCESS);
    // Empties the slot again so that the second write is not refused as already existing.
    device.slots[0].reset();
    device.freeBytes = 1043;
    // Drops the first write's log so that only the second write's traffic is compared.
    device.TakeLog();
    EXPECT_EQ(Write(path, 0), ERROR_DISK_FULL);
    EXPECT_EQ(CQVUsb::WriteResultMessage(ERROR_DISK_FULL, path), "Disk full.");
    EXPECT_EQ(device.TakeLog(), (Log{"Open(0)", "GetSlotEntry(0)", "GetFreeSpace", "Close"}));
}

// Each refusal comes before any file is opened: a held slot, bytes that are no wave, a CSV sent to
// an audio slot, a wave sent to slot 4, and a missing PC file.
TEST_F(WriteFileToSlotTest, RefusalsBeforeAnyFileTraffic) {
    device.slots[1] = RecordingDevice::UnitFile{"HELD.WAV", "x"};
    const std::string wave = MakeFile("A.WAV", CanonicalWave(100));
    const std::string notWave = MakeFile("B.WAV", "not a wave file at all, really not");
    const std::string csvInAudio = MakeFile("C.CSV", "x");
    struct Case {
        std::string path;
        WORD slot;
        DWORD code;
    } cases[] = {
        {wave, 1, ERROR_ALREADY_EXISTS},
        {notWave, 0, ERROR_FILE_CORRUPT},
        {csvInAudio, 0, ERROR_FILE_CORRUPT},
        {wave, 4, ERROR_FILE_CORRUPT},
        {scratch / "missing.wav", 0, ERROR_OPEN_FAILED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Write(c.path, c.slot), c.code) << c.path;
        for (const std::string& line : device.TakeLog())
            EXPECT_EQ(line.find("OpenFileForWrite"), std::string::npos) << c.path;
    }
    // An absent device gives ERROR_NOT_READY, and a busy slot's ERROR_BUSY is passed through
    // unchanged.
    device.present = false;
    EXPECT_EQ(Write(wave, 0), ERROR_NOT_READY);
    device.present = true;
    device.slotAnswers[0] = ERROR_BUSY;
    EXPECT_EQ(Write(wave, 0), ERROR_BUSY);
}

TEST_F(WriteFileToSlotTest, AWaveNeedingCleaningArrivesAsTheCanonicalFile) {
    std::string messy = CanonicalWave(200, 's');
    // A LIST chunk between "fmt " and "data".
    const std::string list = std::string("LIST") + std::string("\x04\0\0\0", 4) + "INFO";
    // Offset 36 is where the data chunk starts in the canonical layout, so the new chunk lands
    // just before it.
    messy.insert(36, list);
    // The RIFF size at offset 4 becomes 36 + 200 + 12 = 248, which still fits in its low byte.
    messy[4] = char(36 + 200 + list.size());
    const std::string path = MakeFile("MESSY.WAV", messy);
    EXPECT_EQ(Write(path, 0), ERROR_SUCCESS);
    ASSERT_TRUE(device.slots[0]);
    EXPECT_EQ(device.slots[0]->name, "MESSY.WAV");
    // The unit receives the canonical form, with the extra chunk gone and the header as
    // CanonicalWave builds it.
    EXPECT_EQ(device.slots[0]->data, CanonicalWave(200, 's'));
}

// The first cancel check comes only after one chunk has been sent. By default the incomplete file
// is then deleted on the unit, and the device is closed last.
TEST_F(WriteFileToSlotTest, CancelDeletesTheIncompleteFileUnlessLeaveCancelled) {
    const std::string path = MakeFile("LONG.WAV", CanonicalWave(40000));
    cancel.at = 1;
    EXPECT_EQ(Write(path, 2), ERROR_CANCELLED);
    EXPECT_FALSE(device.slots[2]);
    EXPECT_EQ(device.log.back(), "Close");
    EXPECT_NE(std::find(device.log.begin(), device.log.end(), "DeleteFile(LONG.WAV)"), device.log.end());

    context.deleteIncompleteFiles = false;
    // Restarts the count so that the first check cancels again.
    cancel.checks = 0;
    EXPECT_EQ(Write(path, 2), ERROR_CANCELLED);
    ASSERT_TRUE(device.slots[2]);
    // When kept, the incomplete file holds exactly the one chunk sent before the cancel.
    EXPECT_EQ(device.slots[2]->data.size(), 16384u);
}

// The second data write fails: the call returns the write fault and deletes the file it had just
// created in slot 2.
TEST_F(WriteFileToSlotTest, AWriteFaultDeletesTheFileJustWrittenOnly) {
    const std::string path = MakeFile("LONG.WAV", CanonicalWave(40000));
    device.failWriteAtCall = 2;
    EXPECT_EQ(Write(path, 2), STG_E_WRITEFAULT);
    EXPECT_FALSE(device.slots[2]);
    EXPECT_EQ(CQVUsb::WriteResultMessage(STG_E_WRITEFAULT, path), "Error occurred during writing.");
}

TEST_F(WriteFileToSlotTest, ARefusedCreateNeverCostsAnotherFile) {
    // The unit refuses the create (write protect answers 80); the slot's own
    // file, whatever it is, must stay.
    const std::string path = MakeFile("NEW.WAV", CanonicalWave(10));
    // The open for write answers ERROR_FILE_EXISTS; that code is returned as it is, and no
    // DeleteFile follows.
    device.openWriteAnswers["NEW.WAV"] = ERROR_FILE_EXISTS;
    EXPECT_EQ(Write(path, 0), ERROR_FILE_EXISTS);
    for (const std::string& line : device.TakeLog())
        EXPECT_EQ(line.find("DeleteFile"), std::string::npos);
}

// Of the three refused writes only one shows a message, the same-file text; the busy result adds
// none.
TEST_F(WriteFileToSlotTest, ReportedShowsTheTableMessageButNotBusyOrCancel) {
    const std::string path = MakeFile("A.WAV", CanonicalWave(10));
    device.slots[0] = RecordingDevice::UnitFile{"X.WAV", ""};
    ProgressCtrlForHdd2Ev none;
    EXPECT_EQ(CQVUsb::WriteFileToSlotReported(path, 0, &none, true), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(CQVUsb::WriteFileToSlotReported(path, 0, &none, false), ERROR_ALREADY_EXISTS);
    device.slotAnswers[0] = ERROR_BUSY;
    EXPECT_EQ(CQVUsb::WriteFileToSlotReported(path, 0, &none, true), ERROR_BUSY);
    EXPECT_EQ(ui.MessageTexts(), (std::vector<std::string>{"Same file already exists."}));
    // The message names only the base name of the PC path.
    EXPECT_EQ(CQVUsb::WriteResultMessage(ERROR_OPEN_FAILED, "/x/y/Z.WAV"), "Cannot open PC file 'Z.WAV'.");
}

TEST_F(WriteFileToSlotTest, HddToEvDrivesTheWindowInPercent) {
    // 3 × 16,384 − 44 data bytes plus the 44-byte header make exactly three chunks. The window
    // gets the bytes sent before each chunk as a rounded-down percentage: 0, 33, 66.
    const std::string path = MakeFile("H.WAV", CanonicalWave(3 * 16384 - 44));
    auto window = ui.OpenProgress(nullptr);
    EXPECT_EQ(HddToEv(path.c_str(), 0, *window, true), ERROR_SUCCESS);
    EXPECT_EQ(ui.Progresses()[0]->positions, (std::vector<int>{0, 33, 66}));
}

// --- reading ---

class CopyFileFromUnitTest : public CQVUsbTest {
protected:
    // Each read opens its own progress window from the scripted UI.
    bool Read(const std::string& name, const std::string& pcPath) {
        auto window = ui.OpenProgress(nullptr);
        return CQVUsb::CopyFileFromUnit(*window, name, pcPath);
    }
};

// The sizes cover an empty file, one byte, both sides of a chunk, 65,536 + 63, one full run, and
// three runs plus a chunk plus one byte. The contents depend on the size, so an output left from
// an earlier size cannot match, and no scratch file may stay beside the output.
TEST_F(CopyFileFromUnitTest, ByteIdenticalAroundTheChunkEdges) {
    // Also across the runs of sixteen chunks the PC file is written in.
    for (const size_t size : {size_t(0), size_t(1), size_t(16383), size_t(16384), size_t(16385),
                              size_t(65536 + 63), size_t(16 * 16384), size_t(3 * 16 * 16384 + 16385)}) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i)
            data[i] = char(i * 7 + size);
        device.slots[0] = RecordingDevice::UnitFile{"R.WAV", data};
        const std::string out = scratch / ("r" + std::to_string(size));
        EXPECT_TRUE(Read("R.WAV", out)) << size;
        EXPECT_EQ(ReadFileBytes(out), data) << size;
        EXPECT_EQ(ScratchFilesBeside(out), std::vector<std::string>{});
    }
}

// A cancel at the first check still reads all five chunks from the unit, then deletes the PC file.
// The window shows the reading text and then Cancel, and it refuses further cancels.
TEST_F(CopyFileFromUnitTest, CancelDrainsTheUnitFileAndDeletesThePcFile) {
    device.slots[0] = RecordingDevice::UnitFile{"R.WAV", std::string(5 * 16384, 'r')};
    ui.cancelAtCheck = 1;
    const std::string out = scratch / "out.wav";
    EXPECT_FALSE(Read("R.WAV", out));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(std::count(device.log.begin(), device.log.end(), "ReadFileData(16384)"), 5);
    const ProgressRecord& progress = *ui.Progresses()[0];
    EXPECT_EQ(progress.statusTexts, (std::vector<std::string>{"Reading R.WAV", "Cancel"}));
    EXPECT_FALSE(progress.cancel.CancelAllowed());
}

// With incomplete files kept, the PC file holds the one chunk read before the cancel.
TEST_F(CopyFileFromUnitTest, LeaveCancelledKeepsTheIncompleteFile) {
    device.slots[0] = RecordingDevice::UnitFile{"R.WAV", std::string(3 * 16384, 'r')};
    context.deleteIncompleteFiles = false;
    ui.cancelAtCheck = 1;
    const std::string out = scratch / "out.wav";
    EXPECT_FALSE(Read("R.WAV", out));
    EXPECT_EQ(ReadFileBytes(out).size(), 16384u);
}

// When the read fails at the second chunk, an existing PC file keeps its old contents.
TEST_F(CopyFileFromUnitTest, AFailedReadNeverCutsAnExistingFileShort) {
    device.slots[0] = RecordingDevice::UnitFile{"R.WAV", std::string(3 * 16384, 'r')};
    device.failReadAtCall = 2;
    const std::string out = MakeFile("keep.wav", "precious");
    EXPECT_FALSE(Read("R.WAV", out));
    EXPECT_EQ(ReadFileBytes(out), "precious");
}

TEST_F(CopyFileFromUnitTest, AFailingReadIsTheLastRead) {
    // A unit that ended its file early (a short packet) sends nothing more:
    // a drain after the failing read would wait for ever.
    device.slots[0] = RecordingDevice::UnitFile{"R.WAV", std::string(5 * 16384, 'r')};
    // Only two reads happen, and no PC file is created.
    device.failReadAtCall = 2;
    const std::string out = scratch / "out.wav";
    EXPECT_FALSE(Read("R.WAV", out));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(std::count(device.log.begin(), device.log.end(), "ReadFileData(16384)"), 2);
}

TEST_F(CopyFileFromUnitTest, APcFileThatCannotGrowFailsTheReadAndSaysWhy) {
    // Forty chunks, 655,360 bytes, are far over the 100,000-byte limit set below.
    device.slots[0] = RecordingDevice::UnitFile{"R.WAV", std::string(40 * 16384, 'r')};
    const std::string out = MakeFile("keep.wav", "precious");
    // The file may grow to 100,000 bytes: writes past that fail with EFBIG.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored so that a write past the limit fails with EFBIG instead of ending the
    // test process.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool read = Read("R.WAV", out);
    // The limit and the handler are restored before any check, so that gtest and later tests can
    // write freely again.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(read);
    EXPECT_EQ(ReadFileBytes(out), "precious");
    EXPECT_EQ(ScratchFilesBeside(out), std::vector<std::string>{});
    // The user sees the system's text for EFBIG.
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{std::strerror(EFBIG)});
    // The unit's file was still read to its end.
    EXPECT_EQ(std::count(device.log.begin(), device.log.end(), "ReadFileData(16384)"), 40);
}

// Reading a file the unit does not hold fails without leaving any PC file or scratch file behind.
TEST_F(CopyFileFromUnitTest, AFailedOpenLeavesNoEmptyPcFile) {
    const std::string out = scratch / "none.wav";
    EXPECT_FALSE(Read("GONE.WAV", out));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(ScratchFilesBeside(out), std::vector<std::string>{});
}

// --- slot operations and the information file ---

class SlotOpsTest : public CQVUsbTest {};

// The question names the unit's file. No keeps the file and Yes deletes it; removing from an
// already empty slot also returns true.
TEST_F(SlotOpsTest, RemoveAsksWithTheUnitsNameAndDeletes) {
    device.slots[1] = RecordingDevice::UnitFile{"B.WAV", "b"};
    ui.ExpectMessage("Delete file 'B.WAV'. OK?", Answer::No);
    EXPECT_FALSE(CQVUsb::RemoveSlotFile(1, false));
    EXPECT_TRUE(device.slots[1]);
    ui.ExpectMessage("Delete file 'B.WAV'. OK?", Answer::Yes);
    EXPECT_TRUE(CQVUsb::RemoveSlotFile(1, false));
    EXPECT_FALSE(device.slots[1]);
    EXPECT_TRUE(CQVUsb::RemoveSlotFile(1, true)); // empty slot
}

// The panel shows a name the unit no longer holds. After Yes nothing is deleted, the row takes the
// unit's actual name, and "File does not exist." is shown.
TEST_F(SlotOpsTest, DeleteOfAStaleShownNameDeletesNothing) {
    device.slots[0] = RecordingDevice::UnitFile{"OTHER.WAV", "o"};
    context.unitPanel.rows[0].fileName = "SHOWN.WAV";
    ui.ExpectMessage("Delete file 'SHOWN.WAV'. OK?", Answer::Yes);
    EXPECT_FALSE(CQVUsb::DeleteSlotFile(0));
    EXPECT_TRUE(device.slots[0]);
    EXPECT_EQ(context.unitPanel.rows[0].fileName, "OTHER.WAV");
    EXPECT_EQ(ui.MessageTexts().back(), "File does not exist.");
}

// Deleting the shown file sets the row to the text "(no file)".
TEST_F(SlotOpsTest, DeleteOfTheShownFile) {
    device.slots[0] = RecordingDevice::UnitFile{"A.WAV", "a"};
    context.unitPanel.rows[0].fileName = "A.WAV";
    ui.ExpectMessage("Delete file 'A.WAV'. OK?", Answer::Yes);
    EXPECT_TRUE(CQVUsb::DeleteSlotFile(0));
    EXPECT_FALSE(device.slots[0]);
    EXPECT_EQ(context.unitPanel.rows[0].fileName, "(no file)");
}

// The file goes to slot 4 as QV70.CSV and row 0 is refreshed from the unit. Reading it back into
// an emptied panel restores the project name and the row.
TEST_F(SlotOpsTest, InformationFileIsRewrittenFromTheSlots) {
    device.slots[0] = RecordingDevice::UnitFile{"A.WAV", std::string(2000, 'a')};
    context.unitPanel.projectName = "Shop";
    EXPECT_TRUE(CQVUsb::WriteUnitInformationFile(false));
    ASSERT_TRUE(device.slots[4]);
    EXPECT_EQ(device.slots[4]->name, "QV70.CSV");
    EXPECT_EQ(context.unitPanel.rows[0].fileName, "A.WAV");
    EXPECT_EQ(context.unitPanel.rows[0].size, "2");

    context.unitPanel = PanelContent{};
    EXPECT_TRUE(CQVUsb::ReadUnitInformationFile());
    EXPECT_EQ(context.unitPanel.projectName, "Shop");
    EXPECT_EQ(context.unitPanel.rows[0].fileName, "A.WAV");
}

// Slot 1's entry cannot be read and slot 2 holds no file, so both rows become default rows. The
// CSV lists them with numbers 2 and 3, "(no file)", two zeros and "(no repeat)", each line ending
// in CRLF.
TEST_F(SlotOpsTest, ASlotWithoutAReadableFileIsWrittenAsAResetRow) {
    context.unitPanel.rows[1] = {"OLD.WAV", "12", "3", 4, "old comment"};
    context.unitPanel.rows[2] = {"GONE.WAV", "7", "1", 2, "gone too"};
    device.slots[1] = RecordingDevice::UnitFile{"OLD.WAV", "o"};
    device.slotAnswers[1] = ERROR_GEN_FAILURE; // an entry that cannot be read
    EXPECT_TRUE(CQVUsb::WriteUnitInformationFile(false));
    EXPECT_EQ(context.unitPanel.rows[1], SlotRow{});
    EXPECT_EQ(context.unitPanel.rows[2], SlotRow{});
    ASSERT_TRUE(device.slots[4]);
    EXPECT_NE(device.slots[4]->data.find("2,(no file),0,0,(no repeat),\r\n3,(no file),0,0,(no repeat),\r\n"),
              std::string::npos)
        << device.slots[4]->data;
}

// Whether the first data write fails or the end of the write fails, slot 4 ends up empty: the old
// file is gone and no partial file stays.
TEST_F(SlotOpsTest, AFailedRewriteLeavesNoPartialFile) {
    device.slots[4] = RecordingDevice::UnitFile{"QV70.CSV", "old"};
    device.failWriteAtCall = 1;
    EXPECT_FALSE(CQVUsb::WriteUnitInformationFile(false));
    EXPECT_FALSE(device.slots[4]);
    device.failWriteAtCall = 0;
    device.endWriteAnswer = STG_E_WRITEFAULT;
    EXPECT_FALSE(CQVUsb::WriteUnitInformationFile(true));
    EXPECT_FALSE(device.slots[4]);
}

// When the unit cannot be reached, its old information file stays as it was.
TEST_F(SlotOpsTest, AnUnreachableUnitKeepsItsInformationFile) {
    device.slots[4] = RecordingDevice::UnitFile{"QV70.CSV", "old"};
    device.present = false;
    EXPECT_FALSE(CQVUsb::WriteUnitInformationFile(false));
    device.present = true;
    EXPECT_EQ(device.slots[4]->data, "old");
}

TEST_F(SlotOpsTest, ReadingTheInformationFile) {
    // No file at all: nothing to read is fine.
    EXPECT_TRUE(CQVUsb::ReadUnitInformationFile());
    // A busy unit is not a unit without a file.
    device.slots[4] = RecordingDevice::UnitFile{"QV70.CSV", "x"};
    // The open answers not-found while the slot itself is busy, so the read fails instead of
    // counting as no file.
    device.openReadAnswers["QV70.CSV"] = ERROR_FILE_NOT_FOUND;
    device.slotAnswers[4] = ERROR_BUSY;
    EXPECT_FALSE(CQVUsb::ReadUnitInformationFile());
    device.openReadAnswers.clear();
    device.slotAnswers.clear();
    // Larger than the buffer: unreadable, and nothing read into it.
    device.slots[4]->data = std::string(16385, 'x');
    EXPECT_FALSE(CQVUsb::ReadUnitInformationFile());
    EXPECT_EQ(std::count_if(device.log.begin(), device.log.end(),
                            [](const std::string& l) { return l.rfind("ReadFileData", 0) == 0; }),
              0);
}

TEST_F(SlotOpsTest, TheUnitsInformationFileFillsTheUnitPanelOrSaysError) {
    PanelContent unitFile;
    unitFile.rows[0] = {"A.WAV", "1", "1", 2, "x"};
    unitFile.projectName = "P";
    // BuildUnitInformationText makes a file the reader accepts. Reading it replaces the rows and
    // the project name but keeps the model, and shows no message.
    device.slots[4] = RecordingDevice::UnitFile{"QV70.CSV", BuildUnitInformationText(unitFile)};
    context.unitPanel.model = "QV-70S";
    EXPECT_TRUE(CQVUsb::ReadUnitInformationFile());
    EXPECT_EQ(context.unitPanel.rows[0], unitFile.rows[0]);
    EXPECT_EQ(context.unitPanel.projectName, "P");
    EXPECT_EQ(context.unitPanel.model, "QV-70S") << "the model comes from the unit itself";
    EXPECT_TRUE(ui.MessageTexts().empty());

    const PanelContent before = context.unitPanel;
    // Text that cannot be parsed shows "Error" and leaves the whole panel as it was before.
    device.slots[4]->data = "not an information file";
    EXPECT_FALSE(CQVUsb::ReadUnitInformationFile());
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"Error"});
    EXPECT_EQ(context.unitPanel, before);
}

// --- backup ---

class BackupTest : public CQVUsbTest {};

// Slot 1 is empty and slot 3 is busy; both are skipped without failing the backup, and the files
// from slots 0, 2 and 4 are copied under their unit names.
TEST_F(BackupTest, CopiesEveryFileAndSkipsEmptyAndBusySlots) {
    device.slots[0] = RecordingDevice::UnitFile{"A.WAV", "aaa"};
    device.slots[2] = RecordingDevice::UnitFile{"C.WAV", "ccc"};
    device.slots[3] = RecordingDevice::UnitFile{"D.WAV", "ddd"};
    device.slots[4] = RecordingDevice::UnitFile{"QV70.CSV", "info"};
    device.slotAnswers[3] = ERROR_BUSY;
    ui.ExpectMessage("Create Sonorelay's memory backup file. OK?", Answer::Yes);
    EXPECT_TRUE(CQVUsb::BackupUnitToFolder(scratch.Path()));
    EXPECT_EQ(ReadFileBytes(scratch / "A.WAV"), "aaa");
    EXPECT_EQ(ReadFileBytes(scratch / "C.WAV"), "ccc");
    EXPECT_EQ(ReadFileBytes(scratch / "QV70.CSV"), "info");
    EXPECT_FALSE(fs::exists(scratch / "D.WAV"));
}

TEST_F(BackupTest, ANameFromTheCardNeverLeadsOutOfTheFolder) {
    // The refused names contain a parent reference, a separator or a drive prefix, or have a name
    // part longer than eight characters or an extension longer than three. Plain 8.3 names and a
    // name with no extension pass and are joined to the folder with a slash.
    for (const char* bad : {"..", "..\\X.WAV", "../X.WAV", "..\\..\\X.WAV", "A/B.WAV", "C:X.WAV", ".",
                            "TOOLONGNAME.WAV", "A.WAVE"}) {
        EXPECT_FALSE(IsSafeUnitFileName(bad)) << bad;
        EXPECT_EQ(UnitFilePathIn("/pc/dir", bad), std::nullopt) << bad;
    }
    for (const char* good : {"A.WAV", "SIGN0010.WAV", "QV70.CSV", "REC1.WAV", "NOEXT"}) {
        EXPECT_TRUE(IsSafeUnitFileName(good)) << good;
        EXPECT_EQ(UnitFilePathIn("/pc/dir", good), std::string("/pc/dir/") + good);
    }

    // A card file named ".." makes the backup fail with "Failed to save.", and nothing is created
    // in the chosen folder.
    device.slots[0] = RecordingDevice::UnitFile{"..", "evil"};
    ui.ExpectMessage("Create Sonorelay's memory backup file. OK?", Answer::Yes);
    ui.ExpectMessage("Failed to save.", Answer::Ok);
    const std::string inner = scratch / "project";
    fs::create_directory(inner);
    EXPECT_FALSE(CQVUsb::BackupUnitToFolder(inner));
    EXPECT_TRUE(fs::is_empty(inner));
}

TEST_F(BackupTest, AnUnreachableUnitIsAFailedBackup) {
    // An absent unit is still asked about first, and the backup is then reported as failed.
    device.present = false;
    ui.ExpectMessage("Create Sonorelay's memory backup file. OK?", Answer::Yes);
    ui.ExpectMessage("Failed to save.", Answer::Ok);
    EXPECT_FALSE(CQVUsb::BackupUnitToFolder(scratch.Path()));
}

TEST_F(BackupTest, Slot160StopsQuietly) {
    device.slots[1] = RecordingDevice::UnitFile{"B.WAV", "b"};
    // Answer 160 for slot 0 ends the backup with success before slot 1 is reached, so B.WAV is
    // never copied.
    device.slotAnswers[0] = 160;
    ui.ExpectMessage("Create Sonorelay's memory backup file. OK?", Answer::Yes);
    EXPECT_TRUE(CQVUsb::BackupUnitToFolder(scratch.Path()));
    EXPECT_FALSE(fs::exists(scratch / "B.WAV"));
}

} // namespace
} // namespace qv70::test
