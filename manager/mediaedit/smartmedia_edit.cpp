/*
 * Drives the media page editor form: most handlers check their preconditions, borrow the device
 * through a scoped DeviceRef, hand the card work to CardPages, then show the outcome. Reads and
 * loads fill the buffer in the shared memory and tie it to a page number through bufferPage, which
 * Write and Save require to match the current page. The geometry read at each showing bounds the
 * page field and the block erase. Whole-card work goes through RunLoop, which disables the
 * controls and sets m_busy so that Cancel is ignored until the loop returns.
 */
#include "smartmedia_edit.h"

#include "device_protocol.h"
#include "device_ref.h"
#include "media_edit_texts.h"
#include "page_dump.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>

namespace qv70 {

namespace {

// The progress bar is left alone for this long after a loop starts.
constexpr std::uint64_t kQuietProgressMs = 250;
// Used by ShowBlockOfPage for the block and page-in-block fields while no geometry has been read.
constexpr std::uint32_t kDisplayPagesPerBlock = 32; // while the card is unknown

std::string DeleteBlockQuestion(std::uint32_t block) {
    char text[64];
    std::snprintf(text, sizeof text, media_text::kDeleteBlockFormat, int(block));
    return text;
}

// Digits only: empty text, a sign, spaces or trailing characters such as "12a" give nullopt, as
// does a value beyond 64 bits.
std::optional<std::uint64_t> ParsePage(const std::string& text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// The error_code overload makes an unreadable path count as absent instead of throwing.
bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

} // namespace

// Controls come from the shared layout; each event is routed to its handler by control id and
// event kind.
CSmartmediaEdit::CSmartmediaEdit(SmartmediaEditSetting setting, SmartmediaEditMemory& memory)
    : Form(media_text::kTitle, kSmFullSize), m_setting(std::move(setting)), m_memory(memory) {
    for (const EditorControl& entry : SmartmediaEditControls())
        Controls().Add(entry.control);
    Controls().SetRange(kSmProgress, 0, 100);
    On(kSmPage, FormEvent::Changed, [this] { OnPageEdited(); });
    On(kSmPage, FormEvent::Committed, [this] { OnPageCommitted(); });
    On(kSmSpin, FormEvent::Changed, [this] { OnSpin(); });
    On(kSmWrite, FormEvent::Clicked, [this] { OnWrite(); });
    On(kSmBlockErase, FormEvent::Clicked, [this] { OnEraseBlock(); });
    On(kSmSave, FormEvent::Clicked, [this] { OnSave(); });
    On(kSmLoad, FormEvent::Clicked, [this] { OnLoad(); });
    On(kSmBrowse, FormEvent::Clicked, [this] { OnBrowse(); });
    On(kSmAllSave, FormEvent::Clicked, [this] { OnAllSave(); });
    On(kSmWriteAll, FormEvent::Clicked, [this] { OnWriteAll(); });
    On(kSmStart, FormEvent::Clicked, [this] { OnStart(); });
    On(kSmDetails, FormEvent::Clicked, [this] { OnDetails(); });
    On(kSmCancel, FormEvent::Clicked, [this] { OnCancel(); });
}

void CSmartmediaEdit::OnInitDialog() {
    // The details button exists only in unlocked test mode, and without that mode the details are
    // forced hidden.
    Controls().Show(kSmDetails, m_setting.testModeUnlocked && m_setting.testModeUnlocked());
    if (!(m_setting.testModeUnlocked && m_setting.testModeUnlocked()))
        m_memory.detailsShown = false;
    // ReadIdentity may reset the page to 0, so the page field is filled after it; the saved buffer
    // is shown only when it still belongs to that page.
    ApplyDetails();
    ReadIdentity();
    Controls().SetText(kSmPage, std::to_string(m_memory.page));
    ShowBlockOfPage();
    if (m_memory.bufferPage == m_memory.page)
        ShowPage(m_memory.buffer);
    else
        Controls().SetText(kSmDump, media_text::kCannotReadPage);
}

void CSmartmediaEdit::ReadIdentity() {
    // Reset first, so a failed read leaves the limits of an unknown card: kMaxCardPages and 32
    // pages per block.
    m_geometry.reset();
    {
        // The device is held only inside this block and is released before any message is shown.
        DeviceRef device;
        MediaGeometry geometry;
        if (Pages(*device).ReadGeometryAfterRouting(m_setting.unit->unitIsQv70A, geometry) == CardFault::None)
            m_geometry = geometry;
    }
    if (!m_geometry) {
        Controls().SetText(kSmDevId, "");
        Controls().SetText(kSmParam, "");
        Controls().SetText(kSmFileName, "");
        ShowMessage(Ui(), media_text::kError);
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%02X/%02X", m_geometry->maker, m_geometry->deviceCode);
    Controls().SetText(kSmDevId, text);
    std::snprintf(text, sizeof text, "%u/%u", m_geometry->pagesPerBlock, m_geometry->blocks);
    Controls().SetText(kSmParam, text);
    // The factory image follows the document's card kind, not the geometry just read; an unknown
    // kind leaves the name empty.
    const char* image = FactoryImageNameForKind(m_setting.mediaKind ? m_setting.mediaKind() : 0);
    Controls().SetText(kSmFileName, image ? (std::filesystem::path(m_setting.programFolder) / image).string()
                                          : std::string());
    // A page kept from a larger card is dropped to 0 when it lies beyond this one.
    if (m_memory.page >= PageLimit())
        m_memory.page = 0;
}

void CSmartmediaEdit::OnCancel() {
    if (m_busy)
        return; // a loop cannot be left half way
    EndDialog(kFormCancel);
}

std::uint64_t CSmartmediaEdit::PageLimit() const {
    return m_geometry ? m_geometry->TotalPages() : kMaxCardPages;
}

std::uint32_t CSmartmediaEdit::PagesPerBlock() const {
    return m_geometry ? m_geometry->pagesPerBlock : kDisplayPagesPerBlock;
}

// --- the page field ---

void CSmartmediaEdit::ShowBlockOfPage() {
    // With 32 pages per block, page 100 shows block 3, page 4; text that is no page, or a page
    // beyond the card, blanks both fields.
    const std::optional<std::uint64_t> page = ParsePage(Controls()[kSmPage].text);
    const bool valid = page && *page < PageLimit();
    Controls().SetText(kSmBlock, valid ? std::to_string(*page / PagesPerBlock()) : "");
    Controls().SetText(kSmPageInBlock, valid ? std::to_string(*page % PagesPerBlock()) : "");
}

void CSmartmediaEdit::OnPageEdited() {
    ShowBlockOfPage();
}

void CSmartmediaEdit::OnPageCommitted() {
    const std::optional<std::uint64_t> page = ParsePage(Controls()[kSmPage].text);
    // Refused text is replaced by the page in memory, and that page is then read from the unit.
    if (page && *page < PageLimit())
        m_memory.page = *page;
    Controls().SetText(kSmPage, std::to_string(m_memory.page)); // a page beyond the card is refused
    ShowBlockOfPage();
    ShowUnitPage();
}

// A positive step goes back a page, a negative one forward.
void CSmartmediaEdit::OnSpin() {
    const int delta = Controls()[kSmSpin].value;
    // The page stays between 0 and PageLimit() - 1; a zero step only rereads.
    if (delta > 0 && m_memory.page > 0)
        --m_memory.page;
    else if (delta < 0 && m_memory.page + 1 < PageLimit())
        ++m_memory.page;
    Controls().SetText(kSmPage, std::to_string(m_memory.page));
    ShowUnitPage();
    ShowBlockOfPage();
}

void CSmartmediaEdit::ShowUnitPage() {
    // Cleared before the read, so a failed or refused read leaves no buffer bound to this page.
    Controls().SetText(kSmDump, media_text::kCannotReadPage);
    m_memory.bufferPage.reset();
    std::optional<PageRead> read;
    {
        DeviceRef device;
        // The page is below PageLimit(), which is at most kMaxCardPages, so it fits in 32 bits.
        read = Pages(*device).ReadPage(std::uint32_t(m_memory.page));
    }
    if (!read) {
        ShowResult(std::nullopt);
        return;
    }
    ShowResult(read->status);
    if (read->status != 0)
        return; // the unit sent filler, not the page
    m_memory.buffer = read->bytes;
    m_memory.bufferPage = m_memory.page;
    ShowPage(m_memory.buffer);
}

void CSmartmediaEdit::ShowPage(const CardPage& page) {
    Controls().SetText(kSmDump, PageDumpText(page));
    // The field controls are numbered from kSmDataStatus in the order of kRedundantFields, as the
    // layout makes them.
    for (int i = 0; i < int(kRedundantFieldCount); ++i)
        Controls().SetText(kSmDataStatus + i, RedundantFieldText(page, kRedundantFields[i]));
}

void CSmartmediaEdit::ShowResult(std::optional<WORD> status) {
    // Shown signed: a status of 0xFFFF reads -1.
    Controls().SetText(kSmResult, status ? std::to_string(short(*status)) : std::string());
}

bool CSmartmediaEdit::BufferHoldsPage() {
    if (m_memory.bufferPage == m_memory.page)
        return true;
    ShowMessage(Ui(), media_text::kCannotReadPage);
    return false;
}

// --- one page or block on the unit ---

bool CSmartmediaEdit::UnitStillThere() {
    const DWORD index = m_setting.unit->deviceIndex;
    // An index beyond kMaxUnits has no expected number and passes.
    const int expected = index < kMaxUnits ? m_setting.unit->unitIds[index] : -1;
    std::optional<int> actual;
    {
        DeviceRef device;
        if (device->Open(index)) {
            WORD reply = 0;
            // A failed open or command leaves the actual number unknown, which also passes.
            if (device->SendCommand(kCmdUnitNumber, &reply))
                actual = UnitNumberFromReply(reply);
            device->Close();
        }
    }
    // Only two known numbers that differ mean that another unit took the index.
    if (expected < 0 || !actual || *actual == expected)
        return true;
    ShowMessage(Ui(), media_text::kFailedToWrite);
    return false;
}

void CSmartmediaEdit::FinishWrite(const CardOutcome& outcome) {
    // Only these faults carry a status from the unit; the others blank the result field.
    const bool answered = outcome.fault == CardFault::None || outcome.fault == CardFault::Status;
    ShowResult(answered ? std::optional<WORD>(outcome.status) : std::nullopt);
    if (!outcome.Ok())
        ShowMessage(Ui(), WriteFailureMessage(outcome.fault));
}

void CSmartmediaEdit::OnWrite() {
    // The buffer must hold the shown page before the question is asked, and the unit is checked
    // only after a yes.
    if (!BufferHoldsPage() || !AskYesNo(Ui(), media_text::kWriteFilesOk) || !UnitStillThere())
        return;
    CardOutcome outcome;
    {
        DeviceRef device;
        outcome = Pages(*device).WritePage(std::uint32_t(m_memory.page), m_memory.buffer);
    }
    FinishWrite(outcome);
}

// The block of the page shown, on the card read at the showing.
void CSmartmediaEdit::OnEraseBlock() {
    if (!m_geometry || m_memory.page >= m_geometry->TotalPages()) {
        ShowMessage(Ui(), media_text::kFailedToWrite);
        return;
    }
    // Page 100 on a card of 32 pages per block erases block 3.
    const std::uint32_t block = std::uint32_t(m_memory.page / m_geometry->pagesPerBlock);
    if (!AskYesNo(Ui(), DeleteBlockQuestion(block)) || !UnitStillThere())
        return;
    CardOutcome outcome;
    {
        DeviceRef device;
        outcome = Pages(*device).EraseBlock(block);
    }
    FinishWrite(outcome);
}

// --- one page in the image ---

std::optional<std::string> CSmartmediaEdit::ImageName() {
    const std::string& name = Controls()[kSmFileName].text;
    // The no-file placeholder text counts as no name.
    if (name.empty() || name == media_text::kNoFile) {
        ShowMessage(Ui(), media_text::kDesignateFilename);
        return std::nullopt;
    }
    return name;
}

bool CSmartmediaEdit::MayCreateImage(const std::string& path) {
    // An existing file is used without asking.
    return FileExists(path) || AskYesNo(Ui(), media_text::kCreateFile);
}

void CSmartmediaEdit::OnSave() {
    const std::optional<std::string> path = ImageName();
    // Save needs a name, a buffer for the shown page and, for a new file, the user's consent,
    // checked in that order.
    if (!path || !BufferHoldsPage() || !MayCreateImage(*path))
        return;
    if (StorePageInImage(*path, m_memory.page, m_memory.buffer) != ImagePageResult::Done)
        ShowMessage(Ui(), media_text::kCannotAccessFiles);
}

void CSmartmediaEdit::OnLoad() {
    const std::optional<std::string> path = ImageName();
    if (!path)
        return;
    CardPage page;
    const ImagePageResult result = LoadPageFromImage(*path, m_memory.page, page);
    if (result != ImagePageResult::Done) {
        // A failed load unbinds the buffer, so Write and Save refuse until a page is read or
        // loaded again.
        m_memory.bufferPage.reset();
        Controls().SetText(kSmDump, media_text::kCannotReadPage);
        ShowMessage(Ui(), result == ImagePageResult::NoSuchPage ? media_text::kNoSuchPage
                                                                : media_text::kCannotAccessFiles);
        return;
    }
    m_memory.buffer = page;
    m_memory.bufferPage = m_memory.page;
    ShowPage(page);
}

void CSmartmediaEdit::OnBrowse() {
    FileDialogRequest request;
    request.fileName = Controls()[kSmFileName].text;
    request.filter = "DAT(*.DAT)|*.DAT|ALL(*.*)|*.*||";
    request.overwritePrompt = false; // the chosen file is read or written page by page, not replaced
    // A save dialog lets the user pick a name that does not exist yet, for Save or ALL SAVE.
    if (const auto path = Ui().SaveFile(request))
        Controls().SetText(kSmFileName, path->string());
}

// --- the whole card ---

// Runs a whole-card loop with every control disabled and the progress bar
// following it: left alone for the first 250 ms, then set on every page.
template <typename Loop>
CardOutcome CSmartmediaEdit::RunLoop(Loop loop) {
    // Each control's enabled state is kept by id and restored after the loop, so controls that
    // were disabled before stay disabled.
    std::map<int, bool> enabled;
    for (const Control& control : Controls().All()) {
        enabled[control.id] = control.enabled;
        Controls().Enable(control.id, false);
    }
    m_busy = true;
    Clock& clock = Ui().GetClock();
    const std::uint64_t start = clock.NowMs();
    const CardProgress progress = [&](std::uint64_t done, std::uint64_t total) {
        // In the first 250 ms the callback only yields; after that it sets the percentage, so done
        // 132 of total 528 gives 25.
        if (clock.ElapsedSinceMs(start) < kQuietProgressMs)
            clock.SleepMs(0);
        else
            Controls().SetValue(kSmProgress, int(done * 100 / total));
        if (m_setting.repaint)
            m_setting.repaint();
    };
    CardOutcome outcome;
    {
        // The device is held for the whole loop and released before the controls come back.
        DeviceRef device;
        CardPages pages = Pages(*device);
        outcome = loop(pages, progress);
    }
    m_busy = false;
    for (const auto& [id, on] : enabled)
        Controls().Enable(id, on);
    Controls().SetValue(kSmProgress, 0);
    return outcome;
}

void CSmartmediaEdit::OnAllSave() {
    const std::optional<std::string> path = ImageName();
    // Saving the whole card needs no buffered page, only a name and consent to create the file.
    if (!path || !MayCreateImage(*path))
        return;
    const CardOutcome outcome = RunLoop(
        [&](CardPages& pages, const CardProgress& progress) { return pages.SaveCard(*path, progress); });
    if (outcome.Ok())
        ShowMessage(Ui(), media_text::kFileSaved);
    else
        ShowMessage(Ui(), SaveFailureMessage(outcome.fault), MessageIcon::Stop);
}

void CSmartmediaEdit::OnWriteAll() {
    // Here the question comes before the name check, unlike Save.
    if (!AskYesNo(Ui(), media_text::kWriteFilesOk))
        return;
    const std::optional<std::string> path = ImageName();
    if (!path || !UnitStillThere())
        return;
    // The image stays open, holding its shared lock, until the write loop ends.
    const std::optional<MediaImageReader> image = MediaImageReader::Open(*path);
    if (!image) {
        ShowMessage(Ui(), media_text::kCannotAccessFiles);
        return;
    }
    const CardOutcome outcome = RunLoop(
        [&](CardPages& pages, const CardProgress& progress) { return pages.WriteCard(*image, progress); });
    FinishWrite(outcome);
    if (outcome.Ok())
        ShowMessage(Ui(), media_text::kWrittenCorrectly);
}

// Everything is checked before the question, and the question comes before
// a single block is erased: a card is never left wiped for want of an image.
void CSmartmediaEdit::OnStart() {
    MediaGeometry geometry;
    CardFault fault;
    {
        DeviceRef device;
        // The geometry is read afresh rather than taken from m_geometry, so a card swapped since
        // the showing is erased by its own size.
        fault = Pages(*device).ReadGeometryAfterRouting(m_setting.unit->unitIsQv70A, geometry);
    }
    if (fault != CardFault::None) {
        ShowMessage(Ui(), media_text::kFailedToWrite);
        return;
    }
    const std::optional<std::string> path = ImageName();
    if (!path)
        return;
    const std::optional<MediaImageReader> image = MediaImageReader::Open(*path);
    // The image must cover the system area of this card before anything is asked.
    if (!image || !CardPages::HoldsSystemArea(*image, geometry)) {
        ShowMessage(Ui(), media_text::kCannotAccessFiles);
        return;
    }
    if (!AskYesNo(Ui(), media_text::kDeleteAllBlocks) || !UnitStillThere())
        return;
    const CardOutcome erased = RunLoop([&](CardPages& pages, const CardProgress& progress) {
        return pages.EraseAllBlocks(geometry, progress);
    });
    // With no unit left after the erase, no system area is written.
    if (erased.fault == CardFault::NoUnit) {
        FinishWrite(erased);
        return;
    }
    const CardOutcome written = RunLoop([&](CardPages& pages, const CardProgress& progress) {
        return pages.WriteSystemArea(*image, progress);
    });
    // The erase's outcome is reported when it failed, otherwise the write's; the write still runs
    // after an erase fault other than NoUnit.
    const CardOutcome& outcome = erased.Ok() ? written : erased;
    FinishWrite(outcome);
    if (outcome.Ok())
        ShowMessage(Ui(), media_text::kWrittenCorrectly);
}

// --- details ---

void CSmartmediaEdit::OnDetails() {
    if (!(m_setting.testModeUnlocked && m_setting.testModeUnlocked()))
        return;
    m_memory.detailsShown = !m_memory.detailsShown;
    ApplyDetails();
}

void CSmartmediaEdit::ApplyDetails() {
    for (const EditorControl& entry : SmartmediaEditControls())
        if (entry.detail)
            Controls().Show(entry.control.id, m_memory.detailsShown);
    Controls().SetText(kSmDetails, m_memory.detailsShown ? "Hide details" : "Display details");
}

} // namespace qv70
