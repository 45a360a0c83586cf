// The card below its file system: raw pages and blocks of the unit's card,
// whole-card images and the system area, as the media page editor and the
// command line both use them. Each operation opens the unit, does its
// requests and closes it again; nothing here talks to the user, so callers
// ask their questions and show their messages with the unit closed.
//
// What counts as done: a request that went through AND whose status word is
// 0. The transport's true alone only says that the reply came back; a card
// that refused a program or an erase (write-protected, bad block, busy)
// answers with a non-zero word.
#pragma once

#include "media_geometry.h"
#include "media_image_file.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qv70 {

enum class CardFault {
    None,
    NoUnit,       // the unit cannot be opened
    NoMediaId,    // no media identity, or one no card can have
    ModelRefused, // the model command was not answered with 1
    Request,      // a page or block request did not go through
    Status,       // the card answered a page or block with a non-zero word
    ImageAccess,  // the image cannot be opened, locked, read or written
    ImageShort,   // the image holds fewer pages than the operation writes
    ImageWrite,   // the new image could not be written whole (disk full)
};

// The editor's message for an operation that writes the card ("Cannot
// access files." for the image, else "Failed to write data.") and for one
// that saves into an image ("Cannot access files." when it cannot be
// opened, else "Failed to save.").
const char* WriteFailureMessage(CardFault fault);
const char* SaveFailureMessage(CardFault fault);

struct CardOutcome {
    CardFault fault = CardFault::None;
    // The first non-zero status word of the run, else the last word read.
    WORD status = 0;
    bool Ok() const { return fault == CardFault::None; }
};

struct PageRead {
    CardPage bytes{};
    WORD status = 0;
};

// Called after each page or block of a long loop with what is done so far.
using CardProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

class CardPages {
public:
    CardPages(IQv70UsbDevice& device, DWORD deviceIndex) : m_device(device), m_deviceIndex(deviceIndex) {}

    // The geometry in its own open (nullopt: no unit or no usable identity).
    std::optional<MediaGeometry> ReadGeometry();
    // The same after the model's playback routing command (1 for a QV-70A,
    // else 0), which a unit ready for raw access answers with 1.
    CardFault ReadGeometryAfterRouting(bool qv70A, MediaGeometry& geometry);

    // One page and its status word (the unit answers 528 bytes even for a
    // page it could not read: the status tells). nullopt: no unit, or the
    // request did not go through.
    std::optional<PageRead> ReadPage(std::uint32_t page);
    CardOutcome WritePage(std::uint32_t page, const CardPage& bytes);
    CardOutcome EraseBlock(std::uint32_t block);

    // The whole card into `path`, replacing it only when every page was read
    // with status 0 and reached the disk.
    CardOutcome SaveCard(const std::string& path, const CardProgress& progress = {});
    // The whole card from `image`, which must hold every page of the card:
    // every block erased (stopping at a request that does not go through),
    // then every page written. Checked before anything is erased.
    CardOutcome WriteCard(const MediaImageReader& image, const CardProgress& progress = {});

    // "Start" in its two steps, the caller asking between them: every block
    // erased (stopping at a request that does not go through); then the
    // system area written from `image` (which must hold it: check with
    // HoldsSystemArea before erasing) and the unit told to read the card
    // again (command 23), whose reply 0 means a volume was found.
    CardOutcome EraseAllBlocks(const MediaGeometry& geometry, const CardProgress& progress = {});
    CardOutcome WriteSystemArea(const MediaImageReader& image, const CardProgress& progress = {});
    static bool HoldsSystemArea(const MediaImageReader& image, const MediaGeometry& geometry) {
        return image.HoldsPages(geometry.SystemAreaPages());
    }

private:
    template <typename Body>
    CardOutcome WithGeometry(Body body);
    CardOutcome EraseBlocks(std::uint32_t blocks, const CardProgress& progress);
    CardOutcome WritePages(const MediaImageReader& image, std::uint64_t pages, const CardProgress& progress,
                           CardOutcome outcome);

    IQv70UsbDevice& m_device;
    DWORD m_deviceIndex;
};

// The command that makes the unit read its card again after raw writes.
inline constexpr WORD kCmdRereadCard = 23;

} // namespace qv70
