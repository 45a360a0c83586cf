// Default media file sets: the factory sample files per model, found on the
// sample-data disc and written slot by slot with one overall progress bar.
#include "cqvusb.h"

#include "device_texts.h"
#include "disc_mounts.h"
#include "document_texts.h"
#include "ui_port.h"

#include <cstdlib>
#include <filesystem>

namespace qv70 {

namespace {

using Set = CQVUsb::_tagPreinstallMediaFileSet;

// Each set holds a disc folder and one file name per slot; a null name leaves that slot unwritten.
// The folders keep backslashes until DiscPath converts them.
constexpr Set kQv70RSet{"English\\Sample data\\Sign",
                        {"SIGN0010.WAV", "SIGN0025.WAV", "SIGN0020.WAV", nullptr}};
constexpr Set kQvZ05Set{"English\\Sample data\\BGM",
                        {"Z05CMA1.WAV", "Z05CMB1.WAV", "Z05BGMA1.WAV", "Z05BGMB1.WAV"}};
constexpr Set kQv70ASet{"English\\Sample data\\BGM", {nullptr, nullptr, "BGM_0001.WAV", "BGM_0002.WAV"}};
constexpr Set kDcx500Set{"English\\Sample data\\Sign", {"SIGN0010.WAV", "SIGN0018.WAV", nullptr, nullptr}};
constexpr Set kMc70QvSet{"English\\Sample data\\Sign", {nullptr, "SIGN0025.WAV", "SIGN0020.WAV", nullptr}};
// No folder and no names: writing this set copies nothing, yet the bar still runs to the end.
constexpr Set kEmptySet{nullptr, {nullptr, nullptr, nullptr, nullptr}};

// The folder whose presence marks the disc.
constexpr const char kSampleSignFolder[] = "English\\Sample data\\Sign";
// When this environment variable is set and non-empty, it names the disc folder and mounted discs
// are not scanned.
constexpr const char kSampleDiscVariable[] = "QV70_SAMPLE_DISC";

// Four slots times 25 gives the bar's full 100.
constexpr int kSlotShare = 25; // each of the four slots owns a quarter of the bar

// The names of the sets use the disc's own separators.
std::filesystem::path DiscPath(std::string_view relative) {
    // Turns '\\' into '/' so the relative path joins as path elements on a POSIX filesystem.
    std::string text(relative);
    for (char& c : text)
        if (c == '\\')
            c = '/';
    return text;
}

bool HoldsSampleFolder(const std::filesystem::path& root) {
    std::error_code error;
    return std::filesystem::is_directory(root / DiscPath(kSampleSignFolder), error);
}

// Scales the bytes sent for one file into its slot's quarter of the bar. For example, with slot 2,
// size 40000 and done 20000, the share is 20000*25/40000 = 12, and 12 + 50 gives 62.
struct SetProgressUpdate final : FnProgressUpdate {
    FnProgressUpdate* target;
    std::uint64_t size;
    int slot;
    SetProgressUpdate(FnProgressUpdate* t, std::uint64_t s, int i) : target(t), size(s), slot(i) {}
    void operator()(std::uint32_t done) override {
        const std::uint64_t share = size ? std::uint64_t(done) * kSlotShare / size : 0;
        if (target)
            (*target)(std::uint32_t(share + std::uint64_t(slot) * kSlotShare));
    }
};

struct BarProgress final : FnProgressUpdate {
    ProgressWindow& window;
    explicit BarProgress(ProgressWindow& w) : window(w) {}
    void operator()(std::uint32_t percent) override { window.SetPos(int(percent)); }
};

struct WindowCheckCancel final : FnCheckCancel {
    ProgressWindow& window;
    explicit WindowCheckCancel(ProgressWindow& w) : window(w) {}
    bool operator()() override { return window.PumpAndCheckCancelled(); }
};

std::filesystem::path SetFilePath(const char* folder, const char* name) {
    return folder ? std::filesystem::path(folder) / name : std::filesystem::path(name);
}

} // namespace

// For QV-70A, alternate wins over variant. A variant other than 0 or 1, or any other model, gives
// the empty set.
const Set& CQVUsb::GetPreinstallMediaFileSet(const std::string& model, bool alternate, int variant) {
    if (model == "MC-70QV")
        return kMc70QvSet;
    if (model == "QV-70R")
        return kQv70RSet;
    if (model == "QV-70A") {
        if (alternate)
            return kDcx500Set;
        if (variant == 0)
            return kQv70ASet;
        if (variant == 1)
            return kQvZ05Set;
    }
    return kEmptySet;
}

// A named folder without the sample folder yields an empty string rather than a fallback to
// mounted discs.
std::string CQVUsb::FindSampleDisc() {
    // The simulated setup names its disc folder; otherwise the first mounted
    // data disc with the sample folder wins.
    if (const char* simulated = std::getenv(kSampleDiscVariable); simulated && *simulated)
        return HoldsSampleFolder(simulated) ? std::string(simulated) : std::string();
    for (const std::string& root : MountedDiscRoots())
        if (HoldsSampleFolder(root))
            return root;
    return {};
}

bool CQVUsb::WritePreinstallMediaFiles(const Set& set, const char* folder, ProgressCtrlForHdd2Ev& progress) {
    // Slots are written in order and stop at the first failure; earlier slots stay on the unit.
    for (int slot = 0; slot < int(kSlotCount); ++slot) {
        const char* name = set.apszFileName[slot];
        if (!name) {
            // A skipped slot moves the bar to the end of its quarter, so later slots start at the
            // right place.
            if (progress.progress)
                (*progress.progress)(std::uint32_t((slot + 1) * kSlotShare));
            continue;
        }
        const std::string path = SetFilePath(folder, name).string();
        std::error_code error;
        std::uint64_t size = std::filesystem::file_size(path, error);
        // With an unknown size, the slot's progress stays at the start of its quarter.
        if (error)
            size = 0;
        SetProgressUpdate update(progress.progress, size, slot);
        ProgressCtrlForHdd2Ev callbacks{&update, progress.checkCancel};
        // WriteFileToSlotReported has already shown any message, so the caller only reports the
        // overall failure.
        if (WriteFileToSlotReported(path, WORD(slot), &callbacks, true) != ERROR_SUCCESS)
            return false;
    }
    return true;
}

void CQVUsb::InitWavefileWrite() {
    UiPort& ui = *Context().ui;
    std::string root;
    // Asks again until a disc is found or the user declines.
    while ((root = FindSampleDisc()).empty())
        if (!AskYesNo(ui, std::string(device_text::kSetSuppliedDisc)))
            return;
    // Always the model's default set: alternate is false and variant is 0.
    const Set& set = GetPreinstallMediaFileSet(Context().unitPanel.model, false, 0);
    // A set without a folder writes nothing (there is nothing to join).
    const std::string folder =
        set.pszFolder ? (std::filesystem::path(root) / DiscPath(set.pszFolder)).string() : root;

    auto window = ui.OpenProgress();
    window->SetStatusText(std::string(device_text::kWritingStatus));
    window->SetRange(0, 100);
    WaitCursor wait(ui);
    BarProgress bar(*window);
    WindowCheckCancel checkCancel(*window);
    ProgressCtrlForHdd2Ev progress{&bar, &checkCancel};
    if (WritePreinstallMediaFiles(set, folder.c_str(), progress)) {
        window->SetPos(100);
        // Only slots the set names are filled in; rows of skipped slots keep what they held.
        for (size_t slot = 0; slot < kSlotCount; ++slot) {
            const char* name = set.apszFileName[slot];
            if (!name)
                continue;
            std::error_code error;
            const auto size =
                std::uint32_t(std::filesystem::file_size(SetFilePath(folder.c_str(), name), error));
            SlotRow& row = Context().unitPanel.rows[slot];
            row.fileName = name;
            row.size = std::to_string(KilobytesFromBytes(error ? 0 : size));
            row.time = std::to_string(SecondsFromBytes(error ? 0 : size));
        }
        ShowMessage(ui, std::string(device_text::kDataWrittenCorrectly));
    } else {
        // Clears the bar before the failure message; the files written so far stay on the unit.
        window->SetPos(0);
        ShowMessage(ui, std::string(doc_text::kFailedToWriteData), MessageIcon::Stop);
    }
}

} // namespace qv70
