#include "sim_unit.h"

#include "byte_order.h"
#include "unit_protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace qv70::unitsim {

namespace {

constexpr uint32_t kBytesPerSecond = 88200; // 44.1 kHz, 16-bit mono
constexpr uint32_t kWaveHeaderBytes = 44;
constexpr uint32_t kInformationFileMax = 16384; // what the manager reads of "QV70.CSV" in one go
constexpr uint32_t kFormatSteps = 4;            // status polls a format takes to report done
constexpr uint32_t kVolumeIdBase = 0x51370000;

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

// The canonical 44-byte header of a mono 16-bit 44.1 kHz wave file.
void WaveHeader(uint8_t* h, uint32_t dataBytes) {
    std::memcpy(h, "RIFF", 4);
    PutLe32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, 1);
    PutLe16(h + 22, 1);
    PutLe32(h + 24, 44100);
    PutLe32(h + 28, kBytesPerSecond);
    PutLe16(h + 32, 2);
    PutLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, dataBytes);
}

} // namespace

// ---- op table ----------------------------------------------------------

namespace {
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

UsbUnit SimUnit::AsUsbUnit() {
    return UsbUnit{&kSimUnitOps, this};
}

SimUnit* SimUnit::Of(const UsbUnit& unit) {
    return unit.ops == &kSimUnitOps ? static_cast<SimUnit*>(unit.context) : nullptr;
}

// ---- tables ------------------------------------------------------------

struct SimUnit::VendorHandler {
    uint8_t request;
    bool in; // direction of the data stage
    UsbHandshake (SimUnit::*handle)(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
};

const SimUnit::VendorHandler SimUnit::kVendorHandlers[] = {
    {kRqReadRange, false, &SimUnit::OnReadRange},   {kRqReadPage, true, &SimUnit::OnReadPage},
    {kRqWritePageAlt, true, &SimUnit::OnWritePage}, {kRqEraseBlock, true, &SimUnit::OnEraseBlock},
    {kRqWritePage, true, &SimUnit::OnWritePage},    {kRqGetMediaId, true, &SimUnit::OnGetMediaId},
    {kRqFormat, true, &SimUnit::OnFormat},          {kRqSetMode, true, &SimUnit::OnSetMode},
    {kRqCommand, true, &SimUnit::OnCommand},        {kRqGetSlotEntry, true, &SimUnit::OnGetSlotEntry},
    {kRqOpenRead, true, &SimUnit::OnOpenRead},      {kRqOpenWrite, true, &SimUnit::OnOpenWrite},
    {kRqDeleteFile, true, &SimUnit::OnDeleteFile},  {kRqGetFreeSpace, true, &SimUnit::OnGetFreeSpace},
    {kRqSetName, false, &SimUnit::OnSetName},       {kRqGetStatus, true, &SimUnit::OnGetStatus},
};

struct SimUnit::CommandHandler {
    uint16_t command;
    uint16_t (SimUnit::*handle)(uint16_t);
};

const SimUnit::CommandHandler SimUnit::kCommandHandlers[] = {
    {kCmdPlayRouting, &SimUnit::CmdPlayRouting},
    {kCmdPlayRoutingA, &SimUnit::CmdPlayRouting},
    {kCmdRestart, &SimUnit::CmdRestart},
    {kCmdLeaveTest, &SimUnit::CmdLeaveTest},
    {kCmdSelectOperating, &SimUnit::CmdSelectOperating},
    {kCmdSelectInputs, &SimUnit::CmdSelectInputs},
    {kCmdUnitNumber, &SimUnit::CmdUnitNumber},
    {kCmdFirmwareVersion, &SimUnit::CmdFirmwareVersion},
    {kCmdRouteBgm, &SimUnit::CmdRoute},
    {kCmdRouteMessage, &SimUnit::CmdRoute},
    {kCmdReloadCard, &SimUnit::CmdReloadCard},
    {kCmdBusyOff, &SimUnit::CmdBusy},
    {kCmdBusyOn, &SimUnit::CmdBusy},
    {kCmdLedsOff, &SimUnit::CmdLeds},
    {kCmdLed1, &SimUnit::CmdLeds},
    {kCmdLed2, &SimUnit::CmdLeds},
    {kCmdLed3, &SimUnit::CmdLeds},
    {kCmdLed4, &SimUnit::CmdLeds},
    {kCmdFrontLedOn, &SimUnit::CmdFrontLed},
    {kCmdFrontLedOff, &SimUnit::CmdFrontLed},
};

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
      m_operatingBits(m_model.idleOperating), m_inputBits(m_model.idleInputs) {
    if (m_card) {
        m_map = std::make_unique<BlockMap>(*m_card);
        m_volume = std::make_unique<FatVolume>(*m_map);
    }
}

SimUnit::~SimUnit() {
    std::lock_guard lock(m_mutex);
    AbandonStreams();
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
        m_cardStale = true; // another program may have changed it meanwhile
    }
    if (m_cardStale) {
        m_map->Rebuild();
        m_volume->Mount(m_card->Geometry());
        m_cardStale = false;
    }
    if (needVolume && !m_volume->Mounted())
        return CardAccess::NoVolume;
    return CardAccess::Ready;
}

void SimUnit::ReleaseCardIfIdle() {
    if (m_card && m_card->Locked() && !m_writer && !m_reader && !m_pageSink)
        m_card->Unlock();
}

void SimUnit::AbandonStreams() {
    m_writer.reset(); // an unfinished file leaves nothing on the card
    m_reader.reset();
    m_pageSink.reset();
    m_pageData.clear();
    m_inBuffer.clear();
    m_inOffset = 0;
}

// ---- USB entry points --------------------------------------------------

UsbHandshake SimUnit::Control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                              uint16_t* transferred) {
    std::lock_guard lock(m_mutex);
    *transferred = 0;
    UpdateActivity();
    uint8_t cleared = 0;
    const uint8_t configuration = m_usb.configuration;
    switch (HandleStandardRequest(setup, data, transferred, m_usb, m_model.name, &cleared)) {
    case StandardResult::Done:
        if (m_usb.configuration != configuration)
            AbandonStreams();
        ReleaseCardIfIdle();
        return UsbHandshake::Ack;
    case StandardResult::Stall:
        return UsbHandshake::Stall;
    case StandardResult::ClearedHalt:
        // A pipe reset starts the endpoint afresh: unsent data is dropped, an
        // unfinished file is abandoned.
        if (cleared == kEpBulkIn) {
            m_reader.reset();
            m_inBuffer.clear();
            m_inOffset = 0;
        } else if (cleared == kEpBulkOut) {
            m_writer.reset();
            m_pageSink.reset();
            m_pageData.clear();
        }
        ReleaseCardIfIdle();
        return UsbHandshake::Ack;
    case StandardResult::NotMine:
        break;
    }
    if ((setup.bmRequestType & (USB_TYPE_MASK | USB_RECIPIENT_MASK)) !=
        (USB_TYPE_VENDOR | USB_RECIPIENT_DEVICE))
        return UsbHandshake::Stall;
    const bool in = setup.bmRequestType & USB_DIR_IN;
    for (const VendorHandler& h : kVendorHandlers) {
        if (h.request != setup.bRequest)
            continue;
        if (h.in != in)
            return UsbHandshake::Stall;
        const UsbHandshake result = (this->*h.handle)(setup, data, transferred);
        ReleaseCardIfIdle();
        return result;
    }
    return UsbHandshake::Stall; // a request this firmware does not know
}

UsbHandshake SimUnit::DataOut(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t* accepted) {
    std::lock_guard lock(m_mutex);
    *accepted = 0;
    if (m_usb.configuration == 0 || endpoint != kEpBulkOut || m_usb.haltOut)
        return UsbHandshake::Stall;
    UsbHandshake result;
    if (m_pageSink) {
        result = TakePageData(data, length, accepted);
    } else if (m_writer) {
        result = TakeFileData(data, length, accepted);
    } else {
        // Data nobody asked for: halt, as the firmware cannot place it.
        m_usb.haltOut = true;
        m_lastStatus = status::kWriteFault;
        m_statusSource = StatusSource::Last;
        result = UsbHandshake::Stall;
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
    if (endpoint != kEpBulkIn || m_usb.haltIn)
        return UsbHandshake::Stall;
    // When the data ends short of what the host asked, the last packet is
    // short (or zero-length), which ends the host's transfer; when it ends
    // exactly on the asked length, no zero-length packet follows.
    size_t sent = 0;
    if (!m_inBuffer.empty()) {
        sent = std::min<size_t>(length, m_inBuffer.size() - m_inOffset);
        std::memcpy(data, m_inBuffer.data() + m_inOffset, sent);
        m_inOffset += sent;
        if (m_inOffset == m_inBuffer.size()) {
            m_inBuffer.clear();
            m_inOffset = 0;
        }
    } else if (m_reader) {
        sent = m_reader->Read(data, length);
        if (m_reader->Remaining() == 0)
            m_reader.reset();
    } else {
        return UsbHandshake::Nak; // nothing to send
    }
    *transferred = uint32_t(sent);
    ReleaseCardIfIdle();
    return UsbHandshake::Ack;
}

void SimUnit::BusReset() {
    std::lock_guard lock(m_mutex);
    AbandonStreams();
    m_usb = StandardRequestState{};
    m_statusSource = StatusSource::Last;
    m_lastStatus = status::kOk;
    m_lastQueriedSlot = -1;
    ReleaseCardIfIdle();
}

// ---- bulk data ---------------------------------------------------------

UsbHandshake SimUnit::TakePageData(const uint8_t* data, uint32_t length, uint32_t* accepted) {
    const size_t room = kPageBytes - m_pageData.size();
    const size_t take = std::min<size_t>(room, length);
    m_pageData.insert(m_pageData.end(), data, data + take);
    *accepted = uint32_t(take);
    const bool endedShort = length % kMaxPacket != 0 || length == 0;
    if (m_pageData.size() < kPageBytes && !endedShort)
        return UsbHandshake::Ack; // more packets to come
    uint16_t result = status::kRawFailed;
    if (m_pageData.size() == kPageBytes && AcquireCard(false) == CardAccess::Ready)
        result = m_card->Program(*m_pageSink, m_pageData.data()) == NandResult::Ok ? status::kOk
                                                                                   : status::kRawFailed;
    m_cardStale = true;
    m_pageSink.reset();
    m_pageData.clear();
    m_lastStatus = result;
    m_statusSource = StatusSource::Last;
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::TakeFileData(const uint8_t* data, uint32_t length, uint32_t* accepted) {
    // Whole packets extend the file; a short or zero-length packet ends it.
    size_t taken = 0;
    FileWriter::Result r = m_writer->Append(data, length, &taken);
    if (r != FileWriter::Result::Ok) {
        // Card full or refused: the transfer stalls and the file is dropped;
        // GET_STATUS tells the host why.
        *accepted = uint32_t(taken - taken % kMaxPacket);
        m_writer.reset();
        m_usb.haltOut = true;
        m_lastStatus = r == FileWriter::Result::Full ? status::kWriteFull : status::kWriteFault;
        m_statusSource = StatusSource::Last;
        return UsbHandshake::Stall;
    }
    *accepted = length;
    if (length % kMaxPacket != 0 || length == 0) {
        m_lastStatus = m_writer->Finish() == FileWriter::Result::Ok ? status::kOk : status::kWriteFault;
        m_statusSource = StatusSource::Last;
        m_writer.reset();
    }
    return UsbHandshake::Ack;
}

// ---- helpers -----------------------------------------------------------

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

void SimUnit::UpdateActivity() {
    if (m_panel.activity == UnitActivity::Playing && m_nowMs() - m_activityStartMs >= m_playLengthMs) {
        m_panel.activity = UnitActivity::Idle;
        m_panel.playing.clear();
    }
}

// Slot of a new file: the slot the host asked about last, when it is free
// and of the right kind (slot 4 holds the ".CSV" information file, slots
// 0-3 everything else); otherwise the information slot or the lowest free
// audio slot. -1 when none is free.
int SimUnit::TargetSlot(const ShortName& name) const {
    const bool information = ShortNameExtension(name) == "CSV";
    const auto fits = [&](int slot) {
        return slot >= 0 && slot < kSlotCount && (slot == kInformationSlot) == information &&
               !m_volume->Slot(slot);
    };
    if (fits(m_lastQueriedSlot))
        return m_lastQueriedSlot;
    for (int slot = 0; slot < kSlotCount; ++slot)
        if (fits(slot))
            return slot;
    return -1;
}

uint32_t SimUnit::FreeBytes() const {
    const uint32_t free = m_volume->FreeClusters();
    return (free > m_heldBackClusters ? free - m_heldBackClusters : 0) * kBlockDataBytes;
}

uint32_t SimUnit::WriteLimit(int slot) const {
    const uint32_t room = FreeBytes();
    return slot == kInformationSlot ? std::min(room, kInformationFileMax) : room;
}

// ---- vendor requests ---------------------------------------------------

UsbHandshake SimUnit::OnReadRange(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t*, uint16_t*) {
    const uint32_t start = s.wValue, length = s.wIndex;
    if (length == 0 || start + length > kRangeWindow)
        return UsbHandshake::Stall;
    // The range window is the unit's identity block: "QV70", model code, unit
    // number, firmware version; the rest reads as erased memory.
    std::vector<uint8_t> window(length, 0xFF);
    uint8_t id[8] = {'Q', 'V', '7', '0', m_model.code, m_config.unitNumber, 0, 0};
    PutLe16(id + 6, m_config.firmwareVersion);
    for (uint32_t i = 0; i < length; ++i)
        if (start + i < sizeof(id))
            window[i] = id[start + i];
    m_reader.reset();
    m_inBuffer = std::move(window);
    m_inOffset = 0;
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnReadPage(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    const uint32_t page = s.wValue | (uint32_t(s.wIndex) << 16);
    // The page always follows on 0x81, because the host always reads it;
    // a page the unit cannot read comes as erased bytes with a status.
    m_reader.reset();
    m_inBuffer.assign(kPageBytes, 0xFF);
    m_inOffset = 0;
    uint16_t word = status::kOk;
    const CardAccess access = AcquireCard(false);
    if (access == CardAccess::Busy)
        word = status::kRawBusy;
    else if (access == CardAccess::NoCard || page >= m_card->Geometry().Pages())
        word = status::kRawBadAddress;
    else
        std::memcpy(m_inBuffer.data(), m_card->Page(page), kPageBytes);
    ReplyWord(data, s.wLength, word, n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnWritePage(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    const uint32_t page = s.wValue | (uint32_t(s.wIndex) << 16);
    m_writer.reset();
    m_pageSink.reset();
    m_pageData.clear();
    uint16_t word = status::kOk;
    const CardAccess access = Active() ? CardAccess::Busy : AcquireCard(false);
    if (access == CardAccess::Busy)
        word = status::kRawBusy;
    else if (access == CardAccess::NoCard || page >= m_card->Geometry().Pages())
        word = status::kRawBadAddress;
    else if (m_card->WriteProtected())
        word = status::kRawProtected;
    else if (!m_card->PageErased(page))
        word = status::kRawFailed;
    if (word == status::kOk)
        m_pageSink = page;
    else
        m_statusSource = StatusSource::Last, m_lastStatus = word;
    ReplyWord(data, s.wLength, word, n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnEraseBlock(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    uint16_t word = status::kOk;
    const CardAccess access = Active() ? CardAccess::Busy : AcquireCard(false);
    if (access == CardAccess::Busy) {
        word = status::kRawBusy;
    } else if (access == CardAccess::NoCard) {
        word = status::kRawBadAddress;
    } else {
        switch (m_card->Erase(s.wValue)) {
        case NandResult::Ok:
            break;
        case NandResult::BadAddress:
            word = status::kRawBadAddress;
            break;
        case NandResult::WriteProtected:
            word = status::kRawProtected;
            break;
        default:
            word = status::kRawFailed;
            break;
        }
        m_cardStale = true;
    }
    ReplyWord(data, s.wLength, word, n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnGetMediaId(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    if (!m_card)
        return UsbHandshake::Stall; // no card: nothing to identify
    const CardGeometry& g = m_card->Geometry();
    uint8_t id[6] = {kMediaMakerCode, g.deviceCode, 0, 0, 0, 0};
    PutLe16(id + 2, kPagesPerBlock);
    PutLe16(id + 4, uint16_t(g.blocks));
    Reply(data, s.wLength, id, sizeof(id), n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnFormat(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    AbandonStreams();
    uint16_t word = status::kFormatStarted;
    const CardAccess access = Active() ? CardAccess::Busy : AcquireCard(false);
    if (access == CardAccess::Busy)
        word = status::kFormatRefusedBusy;
    else if (access == CardAccess::NoCard)
        word = status::kFormatNoMedia;
    else if (m_card->WriteProtected())
        word = status::kFormatProtected;
    if (word == status::kFormatStarted) {
        // The work is done at once; the status polls then walk through the
        // progress words a real card's erase would show, and end with 0.
        const bool ok = m_volume->Format(m_card->Geometry(), kVolumeIdBase | m_config.unitNumber);
        m_heldBackClusters = 0;
        m_formatResult = ok ? status::kOk : status::kFormatFailed;
        m_formatPolls = 0;
        m_statusSource = StatusSource::Format;
    }
    ReplyWord(data, s.wLength, word, n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnSetMode(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    uint16_t word = status::kModeRefused;
    switch (s.wValue) {
    case kModeStop:
        if (m_panel.activity == UnitActivity::Recording) {
            FinishRecording();
            m_stoppingPolls = 1; // closing the recording takes a moment
        }
        m_panel.activity = UnitActivity::Idle;
        m_panel.playing.clear();
        word = status::kOk;
        break;
    case kModePlay:
        word = StartPlay();
        break;
    case kModeRecord:
        word = StartRecord();
        break;
    default:
        break;
    }
    ReplyWord(data, s.wLength, word, n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnCommand(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    uint16_t reply = status::kUnknownCommand;
    for (const CommandHandler& h : kCommandHandlers)
        if (h.command == s.wValue)
            reply = (this->*h.handle)(s.wValue);
    ReplyWord(data, s.wLength, reply, n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnGetSlotEntry(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    const int slot = s.wValue;
    if (slot >= kSlotCount) {
        ReplyWord(data, s.wLength, status::kSlotNone, n);
        return UsbHandshake::Ack;
    }
    m_lastQueriedSlot = slot;
    const CardAccess access = Active() ? CardAccess::Busy : AcquireCard(true);
    uint16_t word = status::kSlotEmpty;
    if (access == CardAccess::Busy) {
        word = status::kSlotBusy;
    } else if (access != CardAccess::Ready) {
        word = status::kSlotNoMedia;
    } else if (const auto entry = m_volume->Slot(slot)) {
        Reply(data, s.wLength, reinterpret_cast<const uint8_t*>(&*entry), kSlotEntryBytes, n);
        return UsbHandshake::Ack;
    }
    ReplyWord(data, s.wLength, word, n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnOpenRead(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    AbandonStreams();
    uint16_t verdict = status::kOk;
    uint32_t size = 0;
    const CardAccess access = Active() ? CardAccess::Busy : AcquireCard(true);
    int slot = -1;
    if (access == CardAccess::Busy)
        verdict = status::kOpenBusy;
    else if (access != CardAccess::Ready || !m_shortName)
        verdict = status::kOpenNoMedia;
    else if ((slot = m_volume->FindSlot(*m_shortName)) < 0)
        verdict = status::kOpenExists; // read: no such file
    if (verdict == status::kOk) {
        const DirEntry entry = *m_volume->Slot(slot);
        size = GetLe32(entry.fileSize);
        auto chain = m_volume->Chain(GetLe16(entry.firstCluster), size);
        if (!chain)
            verdict = status::kOpenDamaged, size = 0;
        else if (size > 0)
            m_reader = std::make_unique<FileReader>(*m_volume, std::move(*chain), size);
    }
    // Always the full six bytes: the host takes the size from bytes 2-5.
    uint8_t reply[6];
    PutLe16(reply, verdict);
    PutLe32(reply + 2, size);
    Reply(data, s.wLength, reply, sizeof(reply), n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnOpenWrite(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    AbandonStreams();
    uint16_t verdict = status::kOk;
    const CardAccess access = Active() ? CardAccess::Busy : AcquireCard(true);
    int slot = -1;
    if (access == CardAccess::Busy)
        verdict = status::kOpenBusy;
    else if (access != CardAccess::Ready || !m_shortName)
        verdict = status::kOpenNoMedia;
    else if (m_card->WriteProtected())
        verdict = status::kOpenProtected;
    else if (m_volume->FindSlot(*m_shortName) >= 0)
        verdict = status::kOpenExists;
    else if ((slot = TargetSlot(*m_shortName)) < 0)
        verdict = status::kOpenNoSlot;
    if (verdict == status::kOk)
        m_writer = std::make_unique<FileWriter>(*m_volume, slot, *m_shortName, WriteLimit(slot));
    ReplyWord(data, s.wLength, verdict, n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnDeleteFile(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    AbandonStreams();
    uint16_t word = status::kOk;
    const CardAccess access = Active() ? CardAccess::Busy : AcquireCard(true);
    int slot = -1;
    if (access == CardAccess::Busy)
        word = status::kDeleteBusy;
    else if (access != CardAccess::Ready)
        word = status::kDeleteNoMedia;
    else if (!m_shortName || (slot = m_volume->FindSlot(*m_shortName)) < 0)
        word = status::kDeleteNotFound;
    else if (m_card->WriteProtected())
        word = status::kDeleteProtected;
    else if (!m_volume->DeleteSlot(slot))
        word = status::kDeleteWriteFault;
    ReplyWord(data, s.wLength, word, n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnGetFreeSpace(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    uint32_t free = 0xFFFFFFFF; // unknown
    if (AcquireCard(true) == CardAccess::Ready)
        free = FreeBytes();
    uint8_t reply[4];
    PutLe32(reply, free);
    Reply(data, s.wLength, reply, sizeof(reply), n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnSetName(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t*) {
    AbandonStreams();
    m_name.assign(reinterpret_cast<const char*>(data), s.wLength);
    m_shortName.reset();
    if (m_name.empty())
        return UsbHandshake::Ack; // clears the selection
    m_shortName = ParseShortName(m_name);
    // A name the card cannot hold is refused at once, so the host's open,
    // delete or play selection fails cleanly instead of acting on it.
    return m_shortName ? UsbHandshake::Ack : UsbHandshake::Stall;
}

UsbHandshake SimUnit::OnGetStatus(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    uint16_t word = m_lastStatus;
    switch (m_statusSource) {
    case StatusSource::Operating:
        word = OperatingStatus();
        break;
    case StatusSource::Inputs:
        word = InputStatus();
        break;
    case StatusSource::Format:
        word = FormatStatus();
        break;
    case StatusSource::Last:
        break;
    }
    ReplyWord(data, s.wLength, word, n);
    return UsbHandshake::Ack;
}

// ---- status words ------------------------------------------------------

uint16_t SimUnit::OperatingStatus() {
    if (m_stoppingPolls > 0) {
        --m_stoppingPolls;
        return status::kStopping;
    }
    uint8_t low = m_operatingBits;
    if (Active())
        low &= 0xFE; // activation 1 shows the unit busy
    return uint16_t(m_model.code << 8 | low);
}

uint16_t SimUnit::InputStatus() const {
    uint16_t x = m_inputBits;
    if (m_model.code == 4 && !m_card)
        x |= 0x0010; // QV-70A media detect: no card
    return x;
}

uint16_t SimUnit::FormatStatus() {
    const uint32_t blocks = m_card ? m_card->Geometry().blocks : 0;
    if (m_formatPolls < kFormatSteps) {
        const uint32_t done = blocks * m_formatPolls / kFormatSteps;
        ++m_formatPolls;
        return uint16_t(status::kFormatProgress + done);
    }
    m_statusSource = StatusSource::Last;
    m_lastStatus = m_formatResult;
    return m_formatResult;
}

// ---- modes -------------------------------------------------------------

uint16_t SimUnit::StartPlay() {
    if (m_panel.activity == UnitActivity::Recording)
        return status::kModeBusy;
    const CardAccess access = AcquireCard(true);
    if (access == CardAccess::Busy)
        return status::kModeBusy;
    int slot = -1;
    if (access != CardAccess::Ready || !m_shortName || (slot = m_volume->FindSlot(*m_shortName)) < 0)
        return status::kModeRefused;
    const uint32_t size = GetLe32(m_volume->Slot(slot)->fileSize);
    m_panel.activity = UnitActivity::Playing;
    m_panel.playing = m_name;
    m_activityStartMs = m_nowMs();
    m_playLengthMs = uint64_t(size) * 1000 / kBytesPerSecond;
    return status::kOk;
}

uint16_t SimUnit::StartRecord() {
    if (Active())
        return status::kModeBusy;
    const CardAccess access = AcquireCard(true);
    if (access == CardAccess::Busy)
        return status::kModeBusy;
    if (access != CardAccess::Ready)
        return status::kModeRefused;
    if (m_card->WriteProtected())
        return status::kModeProtected;
    // The slot asked about last takes the recording (replacing its file),
    // else the lowest free audio slot.
    int slot = m_lastQueriedSlot >= 0 && m_lastQueriedSlot < kInformationSlot ? m_lastQueriedSlot : -1;
    for (int k = 0; slot < 0 && k < kInformationSlot; ++k)
        if (!m_volume->Slot(k))
            slot = k;
    if (slot < 0)
        return status::kModeNoSlot;
    m_panel.activity = UnitActivity::Recording;
    m_activityStartMs = m_nowMs();
    m_recordSlot = slot;
    return status::kOk;
}

// The recording becomes "RECk.WAV" (k = slot + 1, or a free variant), a
// canonical wave file of silence as long as the recording ran, cut to the
// room on the card.
void SimUnit::FinishRecording() {
    if (AcquireCard(true) != CardAccess::Ready || m_card->WriteProtected())
        return;
    if (m_volume->Slot(m_recordSlot))
        m_volume->DeleteSlot(m_recordSlot);
    std::optional<ShortName> name;
    for (int variant = 0; variant < 100; ++variant) {
        char text[40];
        if (variant)
            std::snprintf(text, sizeof(text), "REC%d_%d.WAV", m_recordSlot + 1, variant);
        else
            std::snprintf(text, sizeof(text), "REC%d.WAV", m_recordSlot + 1);
        name = ParseShortName(text);
        if (m_volume->FindSlot(*name) < 0)
            break;
    }
    const uint64_t elapsed = m_nowMs() - m_activityStartMs;
    const uint32_t room = FreeBytes();
    if (room < kWaveHeaderBytes)
        return;
    uint64_t dataBytes = elapsed * kBytesPerSecond / 1000;
    dataBytes = std::min<uint64_t>(dataBytes & ~uint64_t(1), (room - kWaveHeaderBytes) & ~1u);
    FileWriter writer(*m_volume, m_recordSlot, *name, room);
    uint8_t header[kWaveHeaderBytes];
    WaveHeader(header, uint32_t(dataBytes));
    size_t taken = 0;
    if (writer.Append(header, sizeof(header), &taken) != FileWriter::Result::Ok)
        return;
    const std::vector<uint8_t> silence(kBlockDataBytes, 0);
    for (uint64_t left = dataBytes; left > 0;) {
        const size_t chunk = size_t(std::min<uint64_t>(left, silence.size()));
        if (writer.Append(silence.data(), chunk, &taken) != FileWriter::Result::Ok)
            return;
        left -= chunk;
    }
    writer.Finish();
}

// ---- commands ----------------------------------------------------------

uint16_t SimUnit::CmdPlayRouting(uint16_t) {
    return status::kAccepted;
}

uint16_t SimUnit::CmdRestart(uint16_t) {
    m_panel.standalone = true;
    return status::kOk;
}

uint16_t SimUnit::CmdLeaveTest(uint16_t) {
    m_panel.leds = 0;
    m_panel.frontLed = false;
    m_panel.busyOutput = false;
    return status::kOk;
}

uint16_t SimUnit::CmdSelectOperating(uint16_t) {
    m_statusSource = StatusSource::Operating;
    return status::kOk;
}

uint16_t SimUnit::CmdSelectInputs(uint16_t) {
    m_statusSource = StatusSource::Inputs;
    return status::kOk;
}

uint16_t SimUnit::CmdUnitNumber(uint16_t) {
    return uint16_t(((m_config.unitNumber + 1) & 0xFF) << 8);
}

uint16_t SimUnit::CmdFirmwareVersion(uint16_t) {
    return m_config.firmwareVersion;
}

uint16_t SimUnit::CmdRoute(uint16_t command) {
    m_panel.routeMessage = command == kCmdRouteMessage;
    return status::kOk;
}

uint16_t SimUnit::CmdReloadCard(uint16_t) {
    AbandonStreams();
    m_cardStale = true;
    return AcquireCard(true) == CardAccess::Ready ? status::kOk : status::kSlotNoMedia;
}

uint16_t SimUnit::CmdBusy(uint16_t command) {
    m_panel.busyOutput = command == kCmdBusyOn;
    return status::kOk;
}

uint16_t SimUnit::CmdLeds(uint16_t command) {
    if (command == kCmdLedsOff)
        m_panel.leds = 0;
    else
        m_panel.leds |= uint8_t(1u << ((command - kCmdLed1) / 2));
    return status::kOk;
}

uint16_t SimUnit::CmdFrontLed(uint16_t command) {
    m_panel.frontLed = command == kCmdFrontLedOn;
    return status::kOk;
}

// ---- front panel -------------------------------------------------------

void SimUnit::SetClock(std::function<uint64_t()> nowMs) {
    std::lock_guard lock(m_mutex);
    m_nowMs = std::move(nowMs);
}

void SimUnit::SetOperatingBits(uint8_t low) {
    std::lock_guard lock(m_mutex);
    m_operatingBits = low;
}

void SimUnit::SetInputBits(uint16_t inputs) {
    std::lock_guard lock(m_mutex);
    m_inputBits = inputs;
}

void SimUnit::SetWriteProtect(bool on) {
    std::lock_guard lock(m_mutex);
    if (m_card)
        m_card->SetWriteProtected(on);
}

void SimUnit::RemoveCard() {
    std::lock_guard lock(m_mutex);
    AbandonStreams();
    m_volume.reset();
    m_map.reset();
    m_card.reset(); // closes the file, dropping its lock
}

bool SimUnit::InsertCard(const std::string& path, std::string* error) {
    std::lock_guard lock(m_mutex);
    auto card = NandCard::Open(path, m_config.writeProtect, error);
    if (!card)
        return false;
    AbandonStreams();
    m_volume.reset();
    m_map.reset();
    m_card = std::move(card);
    m_map = std::make_unique<BlockMap>(*m_card);
    m_volume = std::make_unique<FatVolume>(*m_map);
    m_cardStale = true;
    m_heldBackClusters = 0;
    return true;
}

void SimUnit::LimitFreeSpace(std::optional<uint32_t> bytes) {
    std::lock_guard lock(m_mutex);
    m_heldBackClusters = 0;
    if (!bytes || AcquireCard(true) != CardAccess::Ready)
        return;
    const uint32_t free = m_volume->FreeClusters();
    const uint32_t keep = *bytes / kBlockDataBytes;
    m_heldBackClusters = free > keep ? free - keep : 0;
    ReleaseCardIfIdle();
}

void SimUnit::CutPowerAfter(uint64_t cardOperations) {
    std::lock_guard lock(m_mutex);
    if (m_card)
        m_card->CutPowerAfter(cardOperations);
}

UnitPanel SimUnit::Panel() const {
    std::lock_guard lock(m_mutex);
    return m_panel;
}

} // namespace qv70::unitsim
