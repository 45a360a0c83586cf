// The memory test's three phases. Each opens the unit for itself; a phase
// that fails ends the run, and a cancelled one leaves its result empty.
#include "memory_test.h"

#include "bench_format.h"
#include "cqvusb.h"
#include "device_ref.h"
#include "document_texts.h"
#include "test_files.h"
#include "ui_port.h"
#include "wave_validate.h"

#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qv70 {

namespace {

// Between two cancel checks while a file is read back.
constexpr std::uint32_t kPollMs = 250;
// Each file gets an equal share of a bar; with four test files each share is 25, so slot 2 starts
// at 50.
constexpr int kSliceOfEachFile = 100 / int(kTestFileCount);

// Shared by the phases: the hooks plus the unit context and its UI clock, fetched once per run.
struct PhaseRun {
    const MemoryTestHooks& hooks;
    UnitContext& context = CQVUsb::Context();
    Clock& clock = context.ui->GetClock();
};

// The format uses the caller's cancel hook as it is, and draws into the Format row.
PhaseResult FormatCard(PhaseRun& run) {
    return FormatBenchCard([&run](int percent) { run.hooks.setBar(MemoryPhase::Format, percent); },
                           run.hooks.cancelled);
}

struct SliceProgress final : FnProgressUpdate {
    const MemoryTestHooks& hooks;
    std::uint64_t size;
    int base;
    SliceProgress(const MemoryTestHooks& h, std::uint64_t s, int b) : hooks(h), size(s), base(b) {}
    // The bar is the file's share base plus its part of the slice; halfway through slot 1 of four
    // it shows 25 + 12 = 37.
    void operator()(std::uint32_t done) override {
        if (size != 0) // a file that went away: leave the bar
            hooks.setBar(MemoryPhase::Write, base + int(std::uint64_t(done) * kSliceOfEachFile / size));
    }
};

struct HookCancel final : FnCheckCancel {
    const MemoryTestHooks& hooks;
    explicit HookCancel(const MemoryTestHooks& h) : hooks(h) {}
    bool operator()() override { return hooks.cancelled(); }
};

using WrittenPaths = std::array<std::string, kTestFileCount>;

// Write: the path each slot's file was written from (a clean copy when the
// test file needed one) goes into `written`, for the compare.
PhaseResult WriteTestFiles(PhaseRun& run, const std::filesystem::path& folder, WrittenPaths& written) {
    // Test file names are picked by the model stored in the unit panel.
    const TestFileSet& names = TestFilesForModel(run.context.unitPanel.model);
    run.hooks.setBar(MemoryPhase::Write, 0);
    for (WORD slot = 0; slot < kTestFileCount; ++slot) {
        {
            DeviceRef device;
            if (!device->Open(run.context.deviceIndex))
                return PhaseResult::None;
            device->GetSlotEntry(slot, nullptr);
        }
        const std::optional<std::filesystem::path> found = FindTestFile(folder, names[slot]);
        std::string path = found ? found->string() : std::string();
        // A missing file, no working folder or a file that fails the wave check stops the whole
        // write as Ng after a message.
        if (!found || !run.context.workingFolder || !ValidateWaveFile(path, *run.context.workingFolder)) {
            ShowMessage(*run.context.ui, std::string(doc_text::kInvalidFile), MessageIcon::Stop);
            return PhaseResult::Ng;
        }
        std::error_code error;
        SliceProgress progress(run.hooks, std::filesystem::file_size(path, error), slot * kSliceOfEachFile);
        HookCancel checkCancel(run.hooks);
        ProgressCtrlForHdd2Ev callbacks{&progress, &checkCancel};
        const DWORD r = CQVUsb::WriteFileToSlotReported(path, slot, &callbacks, false);
        // A cancelled write gives None, so no result text is shown.
        if (r == ERROR_CANCELLED)
            return PhaseResult::None;
        if (r != ERROR_SUCCESS) {
            ShowMessage(*run.context.ui, kTestWriteErrorText, MessageIcon::Stop);
            return PhaseResult::Ng;
        }
        // The path is stored only after a good write, so the read-back compares against exactly
        // the files that were written.
        written[slot] = path;
    }
    run.hooks.setBar(MemoryPhase::Write, 100);
    return PhaseResult::Ok;
}

// Read and compare happen in one pass over each file, so both bars move together.
void SetReadBars(const MemoryTestHooks& hooks, int percent) {
    hooks.setBar(MemoryPhase::Read, percent);
    hooks.setBar(MemoryPhase::Compare, percent);
}

// One file read back from the unit into `copyPath` and compared with the
// file it was written from. None when cancelled.
PhaseResult ReadAndCompare(PhaseRun& run, const std::string& unitName, const std::string& reference,
                           const std::filesystem::path& copyPath, int base) {
    std::ofstream copy(copyPath, std::ios::binary | std::ios::trunc);
    std::ifstream expected(reference, std::ios::binary);
    std::error_code error;
    const std::uintmax_t expectedSize = std::filesystem::file_size(reference, error);
    // Both local files must open and the reference size must be known before the unit is touched.
    if (!copy || !expected || error)
        return PhaseResult::Ng;
    DeviceRef device;
    DWORD size = 0;
    if (device->OpenFileForRead(run.context.deviceIndex, unitName.c_str()) != ERROR_SUCCESS)
        return PhaseResult::Ng;
    PhaseResult result = PhaseResult::Ng;
    // A size that differs from the reference is Ng without reading any data.
    if (device->GetFileSize(&size) && size == expectedSize) {
        std::vector<char> block(kTransferChunkBytes), want(kTransferChunkBytes);
        std::uint64_t lastCheckMs = run.clock.NowMs();
        DWORD done = 0;
        result = PhaseResult::Ok;
        // The first failed read, write or compare ends the loop with Ng.
        while (done < size && result == PhaseResult::Ok) {
            const DWORD n = std::min<DWORD>(size - done, kTransferChunkBytes);
            SetReadBars(run.hooks, base + int(std::uint64_t(done) * kSliceOfEachFile / size));
            if (!device->ReadFileData(block.data(), n) || !copy.write(block.data(), n) ||
                !expected.read(want.data(), n) || std::memcmp(block.data(), want.data(), n) != 0)
                result = PhaseResult::Ng;
            done += n;
            // The cancel hook runs at most every kPollMs and once after the last chunk, and only
            // while the file still matches.
            if (run.clock.ElapsedSinceMs(lastCheckMs) >= kPollMs || done >= size) {
                lastCheckMs = run.clock.NowMs();
                if (result == PhaseResult::Ok && run.hooks.cancelled())
                    result = PhaseResult::None;
            }
        }
    }
    // The unit file is closed on every path after it was opened, including Ng and None.
    device->CloseFile();
    return result;
}

PhaseResult ReadBackTestFiles(PhaseRun& run, const std::filesystem::path& folder,
                              const WrittenPaths& written) {
    const TestFileSet& names = TestFilesForModel(run.context.unitPanel.model);
    // Read-back copies go into a subfolder of the test files folder, which is created if missing.
    const std::filesystem::path copies = folder / kReadBackFolder;
    std::error_code error;
    std::filesystem::create_directories(copies, error);
    if (error)
        return PhaseResult::Ng;
    SetReadBars(run.hooks, 0);
    WaitCursor wait(*run.context.ui);
    for (size_t i = 0; i < kTestFileCount; ++i) {
        const PhaseResult file =
            ReadAndCompare(run, names[i], written[i], copies / names[i], int(i) * kSliceOfEachFile);
        // The first file that is not Ok ends the phase with that file's result.
        if (file != PhaseResult::Ok)
            return file;
    }
    SetReadBars(run.hooks, 100);
    return PhaseResult::Ok;
}

} // namespace

// The table's order must match PhaseResult: None, Ok, Ng.
const char* PhaseResultText(PhaseResult result) {
    static constexpr const char* kTexts[] = {"", "OK", "NG"};
    return kTexts[int(result)];
}

// Every phase must be Ok to pass, so a cancelled or skipped phase fails the test.
bool MemoryTestOutcome::Passed() const {
    for (PhaseResult r : phases)
        if (r != PhaseResult::Ok)
            return false;
    return true;
}

MemoryTestOutcome RunMemoryTest(const std::filesystem::path& filesFolder, const MemoryTestHooks& hooks) {
    PhaseRun run{hooks};
    MemoryTestOutcome outcome;
    // record stores each result, shows its text unless it is None, and tells the caller whether to
    // go on.
    auto record = [&](MemoryPhase phase, PhaseResult result) {
        outcome.phases[int(phase)] = result;
        if (result != PhaseResult::None)
            hooks.setResult(phase, result);
        return result == PhaseResult::Ok;
    };
    if (!record(MemoryPhase::Format, FormatCard(run)))
        return outcome;
    WrittenPaths written;
    if (!record(MemoryPhase::Write, WriteTestFiles(run, filesFolder, written)))
        return outcome;
    // Read and Compare are one pass, so both phases get the same result.
    const PhaseResult read = ReadBackTestFiles(run, filesFolder, written);
    record(MemoryPhase::Read, read);
    record(MemoryPhase::Compare, read);
    return outcome;
}

} // namespace qv70
