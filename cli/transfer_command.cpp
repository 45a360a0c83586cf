// qv70 put FILE --slot N, qv70 get --slot N OUT, qv70 rm --slot N: one file
// into, out of, or off a slot of the unit.
#include "device_ref.h"
#include "device_texts.h"
#include "document_texts.h"
#include "terminal_progress.h"
#include "unit_session.h"

#include <filesystem>
#include <memory>

namespace qv70::cli {

namespace {

struct SlotOptions {
    unsigned slot = 0;
    std::string file;
};

void RunPut(const SlotOptions& opts) {
    UnitSession session;
    session.Connect();
    const std::string name = std::filesystem::path(opts.file).filename().string();
    if (opts.slot < kSlotCount && CQVUsb::IsNameShownForAnotherSlot(name, opts.slot))
        Fail(std::string(doc_text::kFilesDuplicated));
    std::error_code error;
    TerminalProgressUiPort::SetTotalBytes(std::filesystem::file_size(opts.file, error));
    DWORD code;
    {
        auto window = session.Ui().OpenProgress(nullptr);
        window->SetStatusText("Writing " + name);
        window->SetRange(0, 100);
        code = HddToEv(opts.file.c_str(), WORD(opts.slot), *window, true);
    }
    if (code == ERROR_SUCCESS && opts.slot < kSlotCount)
        CQVUsb::ReadSlotEntry(opts.slot);
    if (opts.slot < kSlotCount)
        session.UpdateInformationFile();
    if (code != ERROR_SUCCESS)
        Fail(code == ERROR_CANCELLED ? "Cancelled." : "");
}

// The name the unit holds in a slot; fails when the slot is empty.
std::string SlotFileName(const UnitContext& context, unsigned slot) {
    DeviceRef device;
    if (!device->Open(context.deviceIndex))
        Fail(CQVUsb::WriteResultMessage(ERROR_NOT_READY, {}));
    BYTE entry[32] = {};
    const DWORD r = device->GetSlotEntry(WORD(slot), entry);
    device->Close();
    if (r == ERROR_FILE_NOT_FOUND)
        Fail(std::string(doc_text::kFileDoesNotExist));
    if (r != ERROR_SUCCESS)
        Fail(std::string(r == ERROR_BUSY ? device_text::kCannotGetInfoWhileBusy
                                         : device_text::kCannotGetInfoFormat));
    TerminalProgressUiPort::SetTotalBytes(SizeOfEntry(entry));
    return DisplayNameOfEntry(entry);
}

void RunGet(const SlotOptions& opts) {
    UnitSession session;
    if (!CQVUsb::IsUnitReachable())
        Fail(CQVUsb::WriteResultMessage(ERROR_NOT_READY, {}));
    std::string out = opts.file;
    const std::string name = SlotFileName(session.Context(), opts.slot);
    std::error_code error;
    if (std::filesystem::is_directory(out, error))
        out = (std::filesystem::path(out) / name).string();
    if (std::filesystem::exists(out, error) &&
        !AskYesNo(session.Ui(), out + " already exists.\nDo you want to replace it?", MessageIcon::Warning))
        Fail();
    bool ok;
    bool cancelled;
    {
        auto window = session.Ui().OpenProgress(nullptr);
        ok = CQVUsb::CopyFileFromUnit(*window, name, out);
        cancelled = window->IsCancelled();
    }
    if (!ok)
        Fail(cancelled ? "Cancelled." : std::string(device_text::kErrorDuringWriting));
}

void RunRm(const SlotOptions& opts) {
    UnitSession session;
    session.Connect();
    if (opts.slot < kSlotCount && IsEmptySlotName(session.Context().unitPanel.rows[opts.slot].fileName))
        Fail(std::string(doc_text::kFileDoesNotExist));
    if (!CQVUsb::RemoveSlotFile(opts.slot, false))
        Fail(UnitCommandOptions().yes ? std::string(doc_text::kError) : "");
    if (opts.slot < kSlotCount) {
        CQVUsb::ReadSlotEntry(opts.slot);
        session.UpdateInformationFile();
    }
}

CLI::Option* AddSlotOption(CLI::App& cmd, SlotOptions& opts, unsigned maxSlot) {
    return cmd.add_option("--slot", opts.slot, "Slot number (4: the information file)")
        ->required()
        ->check(CLI::Range(0u, maxSlot));
}

} // namespace

void SetupTransferCommands(CLI::App& app) {
    auto put = std::make_shared<SlotOptions>();
    CLI::App* putCmd = app.add_subcommand("put", "Write a PC file into an empty slot");
    putCmd->add_option("FILE", put->file, "Wave file (slots 0-3) or .CSV file (slot 4)")->required();
    AddSlotOption(*putCmd, *put, kInfoFileSlot);
    AddUnitCommandFlags(app, *putCmd, kFlagUnit | kFlagYes);
    putCmd->callback([put] { RunPut(*put); });

    auto get = std::make_shared<SlotOptions>();
    CLI::App* getCmd = app.add_subcommand("get", "Read a slot's file into a PC file");
    AddSlotOption(*getCmd, *get, kInfoFileSlot);
    getCmd->add_option("OUT", get->file, "PC file (or folder) to write")->required();
    AddUnitCommandFlags(app, *getCmd, kFlagUnit | kFlagYes);
    getCmd->callback([get] { RunGet(*get); });

    auto rm = std::make_shared<SlotOptions>();
    CLI::App* rmCmd = app.add_subcommand("rm", "Delete a slot's file");
    AddSlotOption(*rmCmd, *rm, kInfoFileSlot);
    AddUnitCommandFlags(app, *rmCmd, kFlagUnit | kFlagYes);
    rmCmd->callback([rm] { RunRm(*rm); });
}

} // namespace qv70::cli
