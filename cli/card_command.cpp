// qv70 card: the unit's card below its file system, with the media page
// editor's operations.
//   card save FILE              the whole card into an image file
//   card write FILE             the whole card from an image (asks first)
//   card init [--image FILE]    the system area from the factory image of the
//                               card's size: an empty volume (asks first)
//   card page N [--out FILE]    one page: hex dump with its redundant area, or raw
//   card erase BLOCK            one block (asks first)
#include "card_pages.h"
#include "device_library.h"
#include "device_ref.h"
#include "media_edit_texts.h"
#include "page_dump.h"
#include "replace_file.h"
#include "terminal_progress.h"
#include "unit_session.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <memory>

namespace qv70::cli {

namespace {

// The session's unit and its raw pages; the unit must be there.
struct CardRun {
    // The members are built in declaration order before this body runs, so the device reference
    // and CardPages already exist when RequireUnit checks for the unit. Because pages borrows
    // *device, device must stay declared above pages.
    CardRun() { session.RequireUnit(); }

    UnitSession session;
    DeviceRef device;
    CardPages pages{*device, SharedFlags().unit};
};

// The code is appended only when it is nonzero: status 5 gives "message Resultant Code: 5", and
// status 0 gives just the message. This never returns, because Fail throws.
[[noreturn]] void FailWithStatus(const char* message, const CardOutcome& outcome) {
    std::string text = message;
    if (outcome.status != 0)
        text += " Resultant Code: " + std::to_string(outcome.status);
    Fail(text);
}

// Each caller passes its own failure text, so a missing geometry is reported in the words of the
// operation that needed it.
MediaGeometry RequireGeometry(CardPages& pages, const char* failure) {
    const std::optional<MediaGeometry> geometry = pages.ReadGeometry();
    if (!geometry)
        Fail(failure);
    return *geometry;
}

// A progress bar (on a terminal) over a loop of pages or blocks.
class LoopProgress {
public:
    // The terminal is told the byte total before the window opens. The range is fixed at 0 to 100,
    // so the callback reports a percentage rather than bytes.
    LoopProgress(UiPort& ui, const char* text, std::uint64_t bytes) {
        TerminalProgressUiPort::SetTotalBytes(bytes);
        m_window = ui.OpenProgress();
        m_window->SetStatusText(text);
        m_window->SetRange(0, 100);
    }
    // Maps done/total to a percentage: 3 of 4 gives 75. The lambda captures this, so it must not
    // be used after this LoopProgress is destroyed.
    CardProgress Callback() {
        return [this](std::uint64_t done, std::uint64_t total) { m_window->SetPos(int(done * 100 / total)); };
    }

private:
    std::unique_ptr<ProgressWindow> m_window;
};

// A "no" ends the command through Fail() with an empty message, so RunCommandLine prints nothing
// and exits with kExitFailed.
void Confirm(UiPort& ui, const std::string& question) {
    if (!AskYesNo(ui, question, MessageIcon::Question))
        Fail();
}

void RunSave(const std::string& file) {
    CardRun run;
    const MediaGeometry geometry = RequireGeometry(run.pages, media_text::kFailedToSave);
    LoopProgress progress(run.session.Ui(), "card save", geometry.ImageBytes());
    const CardOutcome outcome = run.pages.SaveCard(file, progress.Callback());
    if (!outcome.Ok())
        FailWithStatus(SaveFailureMessage(outcome.fault), outcome);
    std::printf("%s\n", media_text::kFileSaved);
}

// The question comes before the image is opened, so a declined write never touches the file. The
// progress bar is sized from the image, not from the card.
void RunWrite(const std::string& file) {
    CardRun run;
    Confirm(run.session.Ui(), media_text::kWriteFilesOk);
    const std::optional<MediaImageReader> image = MediaImageReader::Open(file);
    if (!image)
        Fail(media_text::kCannotAccessFiles);
    LoopProgress progress(run.session.Ui(), "card write", image->Bytes());
    const CardOutcome outcome = run.pages.WriteCard(*image, progress.Callback());
    if (!outcome.Ok())
        FailWithStatus(WriteFailureMessage(outcome.fault), outcome);
    std::printf("%s\n", media_text::kWrittenCorrectly);
}

// The factory image is chosen by the card's block count and looked up in the program's folder. If
// that size has no image, or the folder is unknown, the command fails.
std::string FactoryImagePath(const MediaGeometry& geometry) {
    const char* name = FactoryImageNameForBlocks(geometry.blocks);
    const std::optional<std::string> folder = ProgramFolder();
    if (!name || !folder)
        Fail(media_text::kCannotAccessFiles);
    return *folder + "/" + name;
}

// The steps run in a fixed order: identify the unit, read the geometry, open the image and check
// that it holds the system area, ask, erase, then write. Nothing is erased until the image has
// passed its check.
void RunInit(const std::string& imageOption) {
    CardRun run;
    CQVUsb::IdentifyUnit();
    MediaGeometry geometry;
    if (run.pages.ReadGeometryAfterRouting(run.session.Context().unitIsQv70A, geometry) != CardFault::None)
        Fail(media_text::kFailedToWrite);
    // The image is checked before a single block is erased.
    const std::optional<MediaImageReader> image =
        MediaImageReader::Open(imageOption.empty() ? FactoryImagePath(geometry) : imageOption);
    if (!image || !CardPages::HoldsSystemArea(*image, geometry))
        Fail(media_text::kCannotAccessFiles);
    Confirm(run.session.Ui(), media_text::kDeleteAllBlocks);
    CardOutcome erased;
    {
        LoopProgress progress(run.session.Ui(), "card erase", geometry.ImageBytes());
        erased = run.pages.EraseAllBlocks(geometry, progress.Callback());
    }
    // Only a missing unit stops the command here. Any other erase fault still lets the system area
    // be written, but that erase fault is what gets reported.
    if (erased.fault == CardFault::NoUnit)
        Fail(media_text::kFailedToWrite);
    LoopProgress progress(run.session.Ui(), "card init", geometry.SystemAreaPages() * kCardPageBytes);
    const CardOutcome written = run.pages.WriteSystemArea(*image, progress.Callback());
    // The erase outcome wins whenever the erase failed; otherwise the write's outcome decides.
    const CardOutcome& outcome = erased.Ok() ? written : erased;
    if (!outcome.Ok())
        FailWithStatus(WriteFailureMessage(outcome.fault), outcome);
    std::printf("%s\n", media_text::kWrittenCorrectly);
}

// Writes two uppercase hex digits per byte with no separators, so {0x0A, 0xFF} gives "0AFF". piece
// holds two digits plus the terminator.
std::string Hex(const BYTE* bytes, std::size_t count) {
    std::string text;
    char piece[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(piece, sizeof piece, "%02X", bytes[i]);
        text += piece;
    }
    return text;
}

// Block and in-block page come from the page number: with 32 pages per block, page 70 is block 2,
// page 6. The redundant area is every byte past the data, up to kCardPageBytes.
void PrintPage(std::uint32_t page, const MediaGeometry& geometry, const PageRead& read) {
    if (SharedFlags().json) {
        nlohmann::ordered_json fields;
        for (const RedundantField& field : kRedundantFields)
            fields[field.caption] = RedundantFieldText(read.bytes, field);
        const nlohmann::ordered_json out = {
            {"page", page},
            {"block", page / geometry.pagesPerBlock},
            {"page_in_block", page % geometry.pagesPerBlock},
            {"status", read.status},
            {"data", Hex(read.bytes.data(), kCardPageDataBytes)},
            {"redundant", Hex(read.bytes.data() + kCardPageDataBytes, kCardPageBytes - kCardPageDataBytes)},
            {"fields", fields}};
        std::cout << out.dump(2) << "\n";
        return;
    }
    std::printf("Page %u (block %u, page %u within block)\n", page, page / geometry.pagesPerBlock,
                page % geometry.pagesPerBlock);
    std::fputs(PageDumpText(read.bytes, "\n").c_str(), stdout);
    std::printf("200 : %s\n",
                Hex(read.bytes.data() + kCardPageDataBytes, kCardPageBytes - kCardPageDataBytes).c_str());
    for (const RedundantField& field : kRedundantFields)
        std::printf("%-16s %s\n", field.caption, RedundantFieldText(read.bytes, field).c_str());
}

void RunPage(std::uint64_t page, const std::string& out) {
    CardRun run;
    const MediaGeometry geometry = RequireGeometry(run.pages, media_text::kCannotReadPage);
    // The page is checked against TotalPages while it is still 64-bit, so the narrowing to uint32
    // below cannot wrap.
    if (page >= geometry.TotalPages())
        UsageError("page " + std::to_string(page) + " is not on the card: pages 0 to " +
                   std::to_string(geometry.TotalPages() - 1));
    const std::optional<PageRead> read = run.pages.ReadPage(std::uint32_t(page));
    // A read that returns nothing is reported with status 0, so no code is appended. A read with a
    // nonzero status fails with that code.
    if (!read || read->status != 0)
        FailWithStatus(media_text::kCannotReadPage,
                       CardOutcome{CardFault::Status, read ? read->status : WORD(0)});
    if (out.empty()) {
        PrintPage(std::uint32_t(page), geometry, *read);
        return;
    }
    std::string reason;
    // The file gets the raw kCardPageBytes of the page, data and redundant area together, with no
    // dump formatting.
    if (!ReplaceFileContents(
            out, std::string_view(reinterpret_cast<const char*>(read->bytes.data()), kCardPageBytes),
            &reason))
        Fail(reason);
}

void RunErase(std::uint64_t block) {
    CardRun run;
    const MediaGeometry geometry = RequireGeometry(run.pages, media_text::kFailedToWrite);
    if (block >= geometry.blocks)
        UsageError("block " + std::to_string(block) + " is not on the card: blocks 0 to " +
                   std::to_string(geometry.blocks - 1));
    char question[64];
    // The block number goes into a 64-byte buffer; snprintf cuts off anything longer.
    std::snprintf(question, sizeof question, media_text::kDeleteBlockFormat, int(block));
    Confirm(run.session.Ui(), question);
    const CardOutcome outcome = run.pages.EraseBlock(std::uint32_t(block));
    if (!outcome.Ok())
        FailWithStatus(media_text::kFailedToWrite, outcome);
}

// One struct serves every card subcommand. Since exactly one subcommand runs, number can hold
// either the page or the block, and file can serve either save or write.
struct CardOptions {
    std::string file;
    std::string image;
    std::string out;
    std::uint64_t number = 0;
};

} // namespace

void SetupCardCommand(CLI::App& app) {
    CLI::App* card = app.add_subcommand("card", "The unit's card page by page: images, pages, blocks");
    card->require_subcommand(1);
    // The option bindings and the command callbacks share this struct through the shared_ptr, so
    // it outlives SetupCardCommand.
    auto opts = std::make_shared<CardOptions>();

    CLI::App* save = card->add_subcommand("save", "Save the whole card into an image file");
    save->add_option("FILE", opts->file, "Image file to write (528-byte pages)")->required();
    BindCommand(*save, kFlagUnit, [opts] { RunSave(opts->file); });

    CLI::App* write = card->add_subcommand("write", "Erase the whole card and write it from an image file");
    write->add_option("FILE", opts->file, "Image of the whole card")->required();
    BindCommand(*write, kFlagUnit | kFlagYes, [opts] { RunWrite(opts->file); });

    CLI::App* init =
        card->add_subcommand("init", "Erase the card and write its system area: an empty volume");
    init->add_option("--image", opts->image,
                     "Image to take the system area from (default: the factory image)");
    BindCommand(*init, kFlagUnit | kFlagYes, [opts] { RunInit(opts->image); });

    CLI::App* page = card->add_subcommand("page", "Show one page and its redundant area");
    page->add_option("N", opts->number, "Logical page number")->required();
    page->add_option("--out", opts->out, "Write the page's 528 bytes to this file instead");
    BindCommand(*page, kFlagUnit | kFlagJson, [opts] { RunPage(opts->number, opts->out); });

    CLI::App* erase = card->add_subcommand("erase", "Erase one block");
    erase->add_option("BLOCK", opts->number, "Block number")->required();
    BindCommand(*erase, kFlagUnit | kFlagYes, [opts] { RunErase(opts->number); });
}

} // namespace qv70::cli
