/*
 * Raw card access for one unit: each public operation opens the unit through an OpenUnit scope,
 * sends its page, block or command requests, and closes the unit when the scope ends, even on an
 * early return. Whole-card operations go through WithGeometry, which adds the media identity query
 * and hands the parsed geometry to a body. The bodies share EraseBlocks and WritePages, which
 * expect the unit already open. Note folds each request into one CardOutcome, whose first fault
 * selects the text returned by WriteFailureMessage or SaveFailureMessage.
 */
#include "card_pages.h"

#include "media_edit_texts.h"

namespace qv70 {

namespace {

// The unit open for the life of the scope.
class OpenUnit {
public:
    // The result of Open is kept so that the destructor closes only a unit that actually opened.
    OpenUnit(IQv70UsbDevice& device, DWORD deviceIndex)
        : m_device(device), m_open(device.Open(deviceIndex)) {}
    ~OpenUnit() {
        if (m_open)
            m_device.Close();
    }
    OpenUnit(const OpenUnit&) = delete;
    OpenUnit& operator=(const OpenUnit&) = delete;
    explicit operator bool() const { return m_open; }

private:
    IQv70UsbDevice& m_device;
    bool m_open;
};

// A failed identity request gives nullopt here; ParseMediaId then decides whether the returned
// bytes describe a usable card.
std::optional<MediaGeometry> QueryGeometry(IQv70UsbDevice& device) {
    BYTE mediaId[6] = {};
    if (!device.GetMediaId(mediaId))
        return std::nullopt;
    return ParseMediaId(mediaId);
}

// The status word follows the page bytes, low byte first: bytes 0x34 then 0x12 give 0x1234.
WORD StatusOfReply(const BYTE reply[kQv70PageReplyBytes]) {
    return WORD(reply[kCardPageBytes] | reply[kCardPageBytes + 1] << 8);
}

// Folds one request into the run's outcome: the first fault and the first
// non-zero status word stay.
void Note(CardOutcome& outcome, bool wentThrough, WORD status) {
    // A request that did not go through counts as Request, whatever its word. Example: a failed
    // request sets fault Request and leaves status 0; a later request answering 5 sets status 5,
    // but the fault stays Request.
    const CardFault fault = !wentThrough  ? CardFault::Request
                            : status != 0 ? CardFault::Status
                                          : CardFault::None;
    if (wentThrough && status != 0 && outcome.status == 0)
        outcome.status = status;
    if (outcome.fault == CardFault::None)
        outcome.fault = fault;
}

void Report(const CardProgress& progress, std::uint64_t done, std::uint64_t total) {
    if (progress)
        progress(done, total);
}

CardOutcome Failed(CardFault fault) {
    return CardOutcome{fault, 0};
}

// These are faults of the image file rather than of the card; the write message treats both alike,
// the save message only ImageAccess.
bool IsImageUnusable(CardFault fault) {
    return fault == CardFault::ImageAccess || fault == CardFault::ImageShort;
}

} // namespace

const char* WriteFailureMessage(CardFault fault) {
    return IsImageUnusable(fault) ? media_text::kCannotAccessFiles : media_text::kFailedToWrite;
}

const char* SaveFailureMessage(CardFault fault) {
    return fault == CardFault::ImageAccess ? media_text::kCannotAccessFiles : media_text::kFailedToSave;
}

// Runs `body` on the open unit with its geometry; without either, the fault
// that ends the operation first.
template <typename Body>
CardOutcome CardPages::WithGeometry(Body body) {
    // The unit stays open while body runs and closes when this returns.
    OpenUnit unit(m_device, m_deviceIndex);
    if (!unit)
        return Failed(CardFault::NoUnit);
    const std::optional<MediaGeometry> geometry = QueryGeometry(m_device);
    if (!geometry)
        return Failed(CardFault::NoMediaId);
    return body(*geometry);
}

std::optional<MediaGeometry> CardPages::ReadGeometry() {
    OpenUnit unit(m_device, m_deviceIndex);
    if (!unit)
        return std::nullopt;
    return QueryGeometry(m_device);
}

// The routing command goes first, so a refused command ends the operation before the identity is
// read; `geometry` is written only on success.
CardFault CardPages::ReadGeometryAfterRouting(bool qv70A, MediaGeometry& geometry) {
    OpenUnit unit(m_device, m_deviceIndex);
    if (!unit)
        return CardFault::NoUnit;
    WORD reply = 0;
    if (!m_device.SendCommand(qv70A ? 1 : 0, &reply) || reply != 1)
        return CardFault::ModelRefused;
    const std::optional<MediaGeometry> read = QueryGeometry(m_device);
    if (!read)
        return CardFault::NoMediaId;
    geometry = *read;
    return CardFault::None;
}

std::optional<PageRead> CardPages::ReadPage(std::uint32_t page) {
    OpenUnit unit(m_device, m_deviceIndex);
    BYTE reply[kQv70PageReplyBytes] = {};
    // Short-circuit: no page request is sent when the unit did not open.
    if (!unit || !m_device.ReadPage(page, reply))
        return std::nullopt;
    PageRead read;
    std::copy(reply, reply + kCardPageBytes, read.bytes.begin());
    read.status = StatusOfReply(reply);
    return read;
}

CardOutcome CardPages::WritePage(std::uint32_t page, const CardPage& bytes) {
    OpenUnit unit(m_device, m_deviceIndex);
    if (!unit)
        return Failed(CardFault::NoUnit);
    CardOutcome outcome;
    WORD status = 0;
    const bool wentThrough = m_device.WritePage(page, bytes.data(), &status);
    Note(outcome, wentThrough, status);
    return outcome;
}

CardOutcome CardPages::EraseBlock(std::uint32_t block) {
    OpenUnit unit(m_device, m_deviceIndex);
    if (!unit)
        return Failed(CardFault::NoUnit);
    CardOutcome outcome;
    WORD status = 0;
    const bool wentThrough = m_device.EraseBlock(block, &status);
    Note(outcome, wentThrough, status);
    return outcome;
}

CardOutcome CardPages::SaveCard(const std::string& path, const CardProgress& progress) {
    // The image is opened before the unit, so an unusable path is reported without touching the
    // card.
    MediaImageReplacement image(path);
    if (!image.IsOpen())
        return Failed(CardFault::ImageAccess);
    return WithGeometry([&](const MediaGeometry& geometry) {
        const std::uint64_t total = geometry.TotalPages();
        CardOutcome outcome;
        // The loop stops after the first page whose request fails or answers non-zero, once
        // progress for that page is reported.
        for (std::uint64_t page = 0; page < total && outcome.Ok(); ++page) {
            BYTE reply[kQv70PageReplyBytes] = {};
            const bool wentThrough = m_device.ReadPage(DWORD(page), reply);
            Note(outcome, wentThrough, StatusOfReply(reply));
            CardPage bytes;
            std::copy(reply, reply + kCardPageBytes, bytes.begin());
            // A failed page's bytes are not appended, and the failed outcome keeps Commit from
            // being reached.
            if (outcome.Ok() && !image.Append(bytes))
                outcome.fault = CardFault::ImageWrite;
            Report(progress, page + 1, total);
        }
        // Reached with Ok only after every page of the card was read with status 0 and appended.
        if (outcome.Ok() && !image.Commit())
            outcome.fault = CardFault::ImageWrite;
        return outcome;
    });
}

CardOutcome CardPages::WriteCard(const MediaImageReader& image, const CardProgress& progress) {
    return WithGeometry([&](const MediaGeometry& geometry) {
        // The size check comes before any erase, so a short image leaves the card untouched.
        if (!image.HoldsPages(geometry.TotalPages()))
            return Failed(CardFault::ImageShort);
        // The erase outcome becomes the starting outcome of WritePages: an erase fault stays the
        // reported fault, yet every page is still written. Erasing gets an empty progress, so only
        // the writes are reported.
        return WritePages(image, geometry.TotalPages(), progress, EraseBlocks(geometry.blocks, {}));
    });
}

CardOutcome CardPages::EraseAllBlocks(const MediaGeometry& geometry, const CardProgress& progress) {
    OpenUnit unit(m_device, m_deviceIndex);
    if (!unit)
        return Failed(CardFault::NoUnit);
    return EraseBlocks(geometry.blocks, progress);
}

// Blocks 0 to blocks - 1 of the open unit, in order; a request that does not
// go through ends the loop (the unit is gone or no longer answers).
CardOutcome CardPages::EraseBlocks(std::uint32_t blocks, const CardProgress& progress) {
    CardOutcome outcome;
    for (std::uint32_t block = 0; block < blocks; ++block) {
        WORD status = 0;
        const bool wentThrough = m_device.EraseBlock(block, &status);
        Note(outcome, wentThrough, status);
        Report(progress, block + 1, blocks);
        // A non-zero status does not stop the erase; only a request that did not go through does.
        if (!wentThrough)
            break;
    }
    return outcome;
}

CardOutcome CardPages::WriteSystemArea(const MediaImageReader& image, const CardProgress& progress) {
    return WithGeometry([&](const MediaGeometry& geometry) {
        if (!HoldsSystemArea(image, geometry))
            return Failed(CardFault::ImageShort);
        CardOutcome outcome = WritePages(image, geometry.SystemAreaPages(), progress, CardOutcome{});
        WORD reply = 0;
        // The reread command is sent even when the writes failed; a non-zero reply becomes a
        // Status fault only if nothing failed before.
        const bool wentThrough = m_device.SendCommand(kCmdRereadCard, &reply);
        Note(outcome, wentThrough, reply);
        return outcome;
    });
}

// Every page is written, whatever the ones before it answered: a raw copy
// goes on, and the outcome names the first page that failed. Only an image
// that cannot be read stops it, so that no page is written from stale bytes.
CardOutcome CardPages::WritePages(const MediaImageReader& image, std::uint64_t pages,
                                  const CardProgress& progress, CardOutcome outcome) {
    // `outcome` arrives by value, so a fault carried in from erasing stays first while these
    // writes go on.
    for (std::uint64_t page = 0; page < pages; ++page) {
        CardPage bytes;
        if (!image.ReadPage(page, bytes)) {
            outcome.fault = CardFault::ImageAccess;
            break;
        }
        WORD status = 0;
        const bool wentThrough = m_device.WritePage(DWORD(page), bytes.data(), &status);
        Note(outcome, wentThrough, status);
        Report(progress, page + 1, pages);
    }
    return outcome;
}

} // namespace qv70
