// The unit's life, its op table, the USB entry points and the transfer state
// they share; the requests themselves live in the unit_*.cpp files.
#include "sim_unit.h"

#include "byte_order.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <sys/stat.h>

namespace qv70::unitsim {
namespace {

uint64_t SteadyMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string ConfigPlace(const UnitConfig& c) {
    return c.sourceFile + ":" + std::to_string(c.sourceLine) + ": ";
}

UsbHandshake OpsControl(void* u, const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* d, uint16_t* n) {
    return static_cast<SimUnit*>(u)->Control(s, d, n);
}
UsbHandshake OpsDataOut(void* u, uint8_t ep, const uint8_t* d, uint32_t len, uint32_t* n) {
    return static_cast<SimUnit*>(u)->DataOut(ep, d, len, n);
}
UsbHandshake OpsDataIn(void* u, uint8_t ep, uint8_t* d, uint32_t len, uint32_t* n) {
    return static_cast<SimUnit*>(u)->DataIn(ep, d, len, n);
}
void OpsBusReset(void* u) {
    static_cast<SimUnit*>(u)->BusReset();
}

constexpr UsbUnitOps kSimUnitOps{"unitsim", OpsControl, OpsDataOut, OpsDataIn, OpsBusReset};

} // namespace

// ---- transfer state ----------------------------------------------------

// Indexed by Transfer: the bulk endpoint each transfer runs on (0: none) and
// whether it keeps the card locked until it ends (raw bytes are copied out
// when the request comes, a file streams from the card).
const SimUnit::TransferTraits SimUnit::kTransferTraits[] = {
    {0, false},         // Idle
    {kEpBulkOut, true}, // WritingFile
    {kEpBulkIn, true},  // ReadingFile
    {kEpBulkOut, true}, // WritingPage
    {kEpBulkIn, false}, // ReadingRaw
};

const SimUnit::TransferTraits& SimUnit::Traits() const {
    static_assert(std::size(kTransferTraits) == size_t(Transfer::ReadingRaw) + 1, "one row per transfer");
    return kTransferTraits[size_t(m_transfer)];
}

void SimUnit::StartWriting(std::unique_ptr<FileWriter> writer) {
    m_writer = std::move(writer);
    m_transfer = Transfer::WritingFile;
}

void SimUnit::StartReading(std::unique_ptr<FileReader> reader) {
    m_reader = std::move(reader);
    m_zeroSent = false;
    m_transfer = Transfer::ReadingFile;
}

void SimUnit::SendRaw(std::vector<uint8_t> bytes) {
    EndTransfer();
    m_rawData = std::move(bytes);
    m_transfer = Transfer::ReadingRaw;
}

void SimUnit::EndTransfer() {
    m_transfer = Transfer::Idle;
    m_writer.reset(); // an unfinished file leaves nothing on the card
    m_reader.reset();
    m_pageData.clear();
    m_rawData.clear();
    m_rawOffset = 0;
}

// ---- op table ----------------------------------------------------------

UsbUnit SimUnit::AsUsbUnit() {
    return UsbUnit{&kSimUnitOps, this};
}

SimUnit* SimUnit::Of(const UsbUnit& unit) {
    return unit.ops == &kSimUnitOps ? static_cast<SimUnit*>(unit.context) : nullptr;
}

// ---- life --------------------------------------------------------------

std::unique_ptr<SimUnit> SimUnit::Create(const UnitConfig& config) {
    std::unique_ptr<NandCard> card;
    if (config.cardPath) {
        const auto geometry = GeometryForSize(config.sizeMb);
        std::string error;
        const std::string& path = *config.cardPath;
        bool fresh = false;
        if (!FileExists(path)) {
            if (!NandCard::CreateErased(path, *geometry, &error) && !FileExists(path))
                throw SimConfigError(ConfigPlace(config) + error);
            fresh = true;
        }
        card = NandCard::Open(path, config.writeProtect, &error);
        if (!card)
            throw SimConfigError(ConfigPlace(config) + error);
        if (card->Geometry().sizeMb != config.sizeMb)
            throw SimConfigError(ConfigPlace(config) + path + ": card image is a " +
                                 std::to_string(card->Geometry().sizeMb) +
                                 " MB card, the line says size=" + std::to_string(config.sizeMb));
        if (fresh && card->TryLock()) {
            const bool protect = card->WriteProtected();
            card->SetWriteProtected(false); // the card is formatted before its tab is set
            BlockMap map(*card);
            map.Rebuild();
            FatVolume volume(map);
            volume.Format(card->Geometry(), kVolumeIdBase | config.unitNumber);
            card->SetWriteProtected(protect);
            card->Unlock();
        }
    }
    return std::make_unique<SimUnit>(config, std::move(card));
}

SimUnit::SimUnit(const UnitConfig& config, std::unique_ptr<NandCard> card)
    : m_config(config), m_model(*ModelByCode(config.modelCode)), m_nowMs(SteadyMs), m_card(std::move(card)),
      m_bench(config.bench), m_operatingBits(m_model.idleOperating ^ config.bench.keysOperated),
      m_inputBits(m_model.idleInputs ^ config.bench.inputsOperated) {
    if (m_card) {
        m_map = std::make_unique<BlockMap>(*m_card);
        m_volume = std::make_unique<FatVolume>(*m_map);
    }
}

SimUnit::~SimUnit() {
    std::lock_guard lock(m_mutex);
    EndTransfer();
    if (m_card)
        m_card->Unlock();
}

// ---- card access -------------------------------------------------------

SimUnit::CardAccess SimUnit::AcquireCard(bool needVolume) {
    if (!m_card)
        return CardAccess::NoCard;
    if (!m_card->Locked()) {
        if (!m_card->TryLock())
            return CardAccess::Busy;
        if (m_card->ChangedSinceUnlock()) // another program wrote it meanwhile
            m_cardStale = true;
    }
    if (m_cardStale) {
        m_map->Rebuild();
        m_volume->Mount(m_card->Geometry());
        m_cardStale = false;
        if (m_bench.cardFree && !m_freeLimited && m_volume->Mounted()) {
            m_freeLimited = true;
            HoldBackAllBut(*m_bench.cardFree);
        }
    }
    if (needVolume && !m_volume->Mounted())
        return CardAccess::NoVolume;
    return CardAccess::Ready;
}

void SimUnit::ReleaseCardIfIdle() {
    if (m_card && m_card->Locked() && !Traits().holdsCard)
        m_card->Unlock();
}

// ---- USB entry points --------------------------------------------------

UsbHandshake SimUnit::Control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                              uint16_t* transferred) {
    std::lock_guard lock(m_mutex);
    *transferred = 0;
    if (m_poweredOff)
        return UsbHandshake::Stall;
    UpdateActivity();
    uint8_t cleared = 0;
    const uint8_t configuration = m_usb.configuration;
    UsbHandshake result = UsbHandshake::Ack;
    switch (HandleStandardRequest(setup, data, transferred, m_usb, m_model.name, &cleared)) {
    case StandardResult::Done:
        if (m_usb.configuration != configuration)
            EndTransfer();
        break;
    case StandardResult::Stall:
        return UsbHandshake::Stall;
    case StandardResult::ClearedHalt:
        // A pipe reset starts the endpoint afresh: unsent data is dropped, an
        // unfinished file is abandoned.
        if (Traits().endpoint == cleared)
            EndTransfer();
        break;
    case StandardResult::NotMine:
        result = VendorRequest(setup, data, transferred);
        break;
    }
    ReleaseCardIfIdle();
    return result;
}

UsbHandshake SimUnit::DataOut(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t* accepted) {
    std::lock_guard lock(m_mutex);
    *accepted = 0;
    if (m_usb.configuration == 0 || endpoint != kEpBulkOut || m_usb.haltOut || m_poweredOff)
        return UsbHandshake::Stall;
    CountBulkBytes(length); // bytes that reach a power cut are never programmed
    UsbHandshake result = UsbHandshake::Stall;
    switch (m_transfer) {
    case Transfer::WritingFile:
        result = TakeFileData(data, length, accepted);
        break;
    case Transfer::WritingPage:
        result = TakePageData(data, length, accepted);
        break;
    case Transfer::Idle:
    case Transfer::ReadingFile:
    case Transfer::ReadingRaw:
        // Data nobody asked for: halt, as the firmware cannot place it.
        m_usb.haltOut = true;
        SetLastStatus(status::kWriteFault);
        break;
    }
    ReleaseCardIfIdle();
    return result;
}

UsbHandshake SimUnit::DataIn(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t* transferred) {
    std::lock_guard lock(m_mutex);
    *transferred = 0;
    if (m_usb.configuration == 0)
        return UsbHandshake::Stall;
    if (endpoint == kEpTxd)
        return m_usb.haltTxd ? UsbHandshake::Stall : UsbHandshake::Nak; // never carries data
    if (endpoint != kEpBulkIn || m_usb.haltIn || m_poweredOff)
        return UsbHandshake::Stall;
    // When the data ends short of what the host asked, the last packet is
    // short (or zero-length), which ends the host's transfer; when it ends
    // exactly on the asked length, no zero-length packet follows.
    switch (m_transfer) {
    case Transfer::ReadingFile:
        if (SendFileData(data, length, transferred) == UsbHandshake::Stall)
            return UsbHandshake::Stall;
        break;
    case Transfer::ReadingRaw: {
        const size_t sent = std::min<size_t>(length, m_rawData.size() - m_rawOffset);
        std::memcpy(data, m_rawData.data() + m_rawOffset, sent);
        m_rawOffset += sent;
        *transferred = uint32_t(sent);
        if (m_rawOffset == m_rawData.size())
            EndTransfer();
        break;
    }
    case Transfer::Idle:
    case Transfer::WritingFile:
    case Transfer::WritingPage:
        return UsbHandshake::Nak; // nothing to send
    }
    CountBulkBytes(*transferred);
    ReleaseCardIfIdle();
    return UsbHandshake::Ack;
}

// File bytes for the host, with the staged read faults applied.
UsbHandshake SimUnit::SendFileData(uint8_t* data, uint32_t length, uint32_t* transferred) {
    const uint32_t offset = m_reader->Offset();
    const uint32_t wanted = std::min(length, m_reader->Remaining());
    if (m_bench.stallReadAfter && uint64_t(offset) + wanted > *m_bench.stallReadAfter) {
        m_usb.haltIn = true;
        return UsbHandshake::Stall;
    }
    bool endsFile = false;
    const uint32_t sent = StagedPacketCut(offset, wanted, &endsFile);
    *transferred = uint32_t(m_reader->Read(data, sent));
    if (m_bench.corruptReadAt && *m_bench.corruptReadAt >= offset &&
        *m_bench.corruptReadAt - offset < *transferred)
        data[*m_bench.corruptReadAt - offset] ^= 0xFF;
    if (m_reader->Remaining() == 0 || endsFile)
        EndTransfer();
    return UsbHandshake::Ack;
}

// How much of `wanted` file bytes from `offset` go out before a staged short
// or zero-length packet; `wanted` when none falls in them. Sending less than
// the host asked is what ends its transfer early.
uint32_t SimUnit::StagedPacketCut(uint32_t offset, uint32_t wanted, bool* endsFile) {
    const auto inside = [&](uint64_t at) { return at >= offset && at < uint64_t(offset) + wanted; };
    if (m_bench.shortReadAt && inside(*m_bench.shortReadAt)) {
        *endsFile = true;
        return *m_bench.shortReadAt - offset;
    }
    if (m_bench.zeroReadAt && !m_zeroSent) {
        const uint64_t boundary = (uint64_t(*m_bench.zeroReadAt) + kMaxPacket - 1) / kMaxPacket * kMaxPacket;
        if (inside(boundary)) {
            m_zeroSent = true;
            return uint32_t(boundary - offset);
        }
    }
    return wanted;
}

// From the staged power cut on nothing reaches the card, and the unit answers
// nothing the host could take for data or a reply, until the bus resets it.
void SimUnit::CountBulkBytes(uint32_t n) {
    const uint64_t before = m_bulkBytes;
    m_bulkBytes += n;
    if (!m_bench.powerCutAfter || n == 0 || m_bulkBytes < *m_bench.powerCutAfter ||
        before > *m_bench.powerCutAfter)
        return;
    m_bench.powerCutAfter.reset();
    m_poweredOff = true;
    if (m_card)
        m_card->CutPowerAfter(0);
}

void SimUnit::BusReset() {
    std::lock_guard lock(m_mutex);
    EndTransfer();
    if (m_poweredOff) {
        // Powered up again: what the unit kept in memory of the card is gone.
        m_poweredOff = false;
        if (m_card)
            m_card->CutPowerAfter(~uint64_t(0));
        m_cardStale = true;
    }
    m_usb = StandardRequestState{};
    SetLastStatus(status::kOk);
    m_lastQueriedSlot = -1;
    ReleaseCardIfIdle();
}

// ---- replies -----------------------------------------------------------

uint16_t SimUnit::Reply(uint8_t* data, uint16_t wLength, const uint8_t* src, uint16_t size,
                        uint16_t* transferred) {
    *transferred = std::min(wLength, size);
    std::memcpy(data, src, *transferred);
    return *transferred;
}

uint16_t SimUnit::ReplyWord(uint8_t* data, uint16_t wLength, uint16_t word, uint16_t* transferred) {
    uint8_t bytes[2];
    PutLe16(bytes, word);
    return Reply(data, wLength, bytes, 2, transferred);
}

void SimUnit::SetLastStatus(uint16_t word) {
    m_lastStatus = word;
    m_statusSource = StatusSource::Last;
}

} // namespace qv70::unitsim
