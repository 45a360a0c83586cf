// qv70 put FILE --slot N, qv70 get --slot N OUT, qv70 rm --slot N: one file
// into, out of, or off a slot of the unit.
#include "device_texts.h"
#include "document_texts.h"
#include "terminal_progress.h"
#include "unit_session.h"
#include "wave_validate.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace qv70::cli {

namespace {

// Why the wave rule refuses `file`, in the words of `qv70 wav check`; empty
// when the rule takes it (the refusal was for another reason).
std::string WaveRuleReason(const std::string& file) {
    const WaveCheck check = CheckWaveFile(file);
    if (check.fault == WaveFault::None)
        return {};
    return file + ": invalid: " + WaveFaultText(check.fault);
}

void RunPut(const std::string& file) {
    const unsigned slot = SharedFlags().slot;
    UnitSession session;
    session.Connect();
    const std::string name = std::filesystem::path(file).filename().string();
    // Slots at or past kSlotCount skip this duplicate-name check, and also skip the row re-read
    // and the information-file update below.
    if (slot < kSlotCount && CQVUsb::IsNameShownForAnotherSlot(name, slot))
        Fail(std::string(doc_text::kFilesDuplicated));
    std::error_code error;
    // Must be set before OpenProgress, because the bar copies the total when it is created.
    TerminalProgressUiPort::SetTotalBytes(std::filesystem::file_size(file, error));
    DWORD code;
    {
        // This scope closes the window, ending the bar's line, before any failure message is
        // printed.
        auto window = session.Ui().OpenProgress(nullptr);
        window->SetStatusText("Writing " + name);
        window->SetRange(0, 100);
        code = HddToEv(file.c_str(), WORD(slot), *window, true);
    }
    // The slot's row is re-read from the unit only after a successful write.
    if (code == ERROR_SUCCESS && slot < kSlotCount)
        CQVUsb::ReadSlotEntry(slot);
    // Runs whether or not the write succeeded, so the information file follows the slot rows read
    // so far.
    if (slot < kSlotCount)
        session.UpdateInformationFile();
    // A corrupt-file code is reported with the wave rule's own reason. If the rule accepts the
    // file, that reason is empty.
    if (code == ERROR_FILE_CORRUPT && slot < kSlotCount)
        Fail(WaveRuleReason(file)); // below the device layer's "Invalid file."
    if (code != ERROR_SUCCESS)
        Fail(code == ERROR_CANCELLED ? "Cancelled." : "");
}

// The name the unit holds in a slot; fails when the slot is empty.
std::string SlotFileName(unsigned slot) {
    const std::optional<SlotFile> file = ReadSlotFile(WORD(slot));
    if (!file)
        Fail(std::string(doc_text::kFileDoesNotExist));
    TerminalProgressUiPort::SetTotalBytes(file->bytes);
    return file->name;
}

void RunGet(const std::string& file) {
    UnitSession session;
    session.RequireUnit();
    std::string out = file;
    const std::string name = SlotFileName(SharedFlags().slot);
    std::error_code error;
    if (std::filesystem::is_directory(out, error)) {
        // When OUT is a folder, the unit's file name is placed inside it. UnitFilePathIn giving
        // nothing means the name is refused.
        const std::optional<std::string> inFolder = UnitFilePathIn(out, name);
        if (!inFolder)
            Fail(doc_text::Format(device_text::kUnsafeUnitFileName, name));
        out = *inFolder;
    }
    // Replacing an existing file needs a yes. A no ends the command with no further message.
    if (std::filesystem::exists(out, error) &&
        !AskYesNo(session.Ui(), out + " already exists.\nDo you want to replace it?", MessageIcon::Warning))
        Fail();
    bool ok;
    bool cancelled;
    {
        auto window = session.Ui().OpenProgress(nullptr);
        ok = CQVUsb::CopyFileFromUnit(*window, name, out);
        // Read before the window is destroyed at the end of this scope.
        cancelled = window->IsCancelled();
    }
    if (!ok)
        Fail(cancelled ? "Cancelled." : std::string(device_text::kErrorDuringWriting));
}

void RunRm() {
    const unsigned slot = SharedFlags().slot;
    UnitSession session;
    session.Connect();
    // An empty slot is refused before any removal is attempted. Slots past kSlotCount go straight
    // to RemoveSlotFile.
    if (slot < kSlotCount && IsEmptySlotName(session.Context().unitPanel.rows[slot].fileName))
        Fail(std::string(doc_text::kFileDoesNotExist));
    if (!CQVUsb::RemoveSlotFile(slot, false))
        Fail(SharedFlags().yes ? std::string(doc_text::kError) : "");
    if (slot < kSlotCount) {
        CQVUsb::ReadSlotEntry(slot);
        session.UpdateInformationFile();
    }
}

} // namespace

void SetupTransferCommands(CLI::App& app) {
    constexpr unsigned kReads = kFlagUnit | kFlagYes | kFlagSlot;
    // Shared so the parsed value outlives this function for the callback.
    auto putFile = std::make_shared<std::string>();
    CLI::App* put = app.add_subcommand("put", "Write a PC file into an empty slot");
    put->add_option("FILE", *putFile, "Wave file (slots 0-3) or .CSV file (slot 4)")->required();
    BindCommand(
        *put, kReads, [putFile] { RunPut(*putFile); }, kFlagSlot);

    auto getOut = std::make_shared<std::string>();
    CLI::App* get = app.add_subcommand("get", "Read a slot's file into a PC file");
    get->add_option("OUT", *getOut, "PC file (or folder) to write")->required();
    BindCommand(
        *get, kReads, [getOut] { RunGet(*getOut); }, kFlagSlot);

    CLI::App* rm = app.add_subcommand("rm", "Delete a slot's file");
    BindCommand(*rm, kReads, RunRm, kFlagSlot);
}

} // namespace qv70::cli
