// One simulated unit: its firmware's state machine behind the USB op table.
//
// The unit answers the standard requests (unit_descriptors), its vendor
// requests on the default pipe, and bulk data on 0x81 (file, page and range
// data to the host) and 0x02 (file and page data from the host). Its card
// is a NandCard with a FAT volume; the card's file lock is held only while
// the unit works on the card (one request, or a file stream from open to its
// end), so that other programs naming the same card take turns with it.
//
// Runs on the bus thread; every entry point takes the unit's mutex, so tests
// may also press keys and pull the card from other threads.
#pragma once

#include "block_map.h"
#include "fat_volume.h"
#include "file_stream.h"
#include "nand_card.h"
#include "sim_config.h"
#include "unit_descriptors.h"
#include "unit_models.h"
#include "unit_protocol.h"

#include "nt/usb_unit_ops.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv70::unitsim {

enum class UnitActivity { Idle, Playing, Recording };

// What the unit shows on its front and rear panels.
struct UnitPanel {
    UnitActivity activity = UnitActivity::Idle;
    std::string playing;       // name of the file playing
    bool busyOutput = false;   // the busy contact (commands 32/33)
    uint8_t leds = 0;          // bit k = LED k + 1 (commands 36-43)
    bool frontLed = false;     // QV-70A front REC LED (commands 48/49)
    bool routeMessage = false; // test playback routed to MESSAGE (22) instead of BGM (21)
    bool standalone = true;    // broadcasting on its own (command 10 resumes it)
};

class SimUnit {
public:
    // Makes the unit of one configuration line. A missing card image is
    // created and formatted; a card image that cannot be used throws
    // SimConfigError naming the configuration file and line.
    static std::unique_ptr<SimUnit> Create(const UnitConfig& config);
    SimUnit(const UnitConfig& config, std::unique_ptr<NandCard> card);
    ~SimUnit();

    // The unit as the bus sees it: the op table and this object.
    UsbUnit AsUsbUnit();
    // The simulated unit behind a bus unit; null for another backend's unit.
    static SimUnit* Of(const UsbUnit& unit);

    UsbHandshake Control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data, uint16_t* transferred);
    UsbHandshake DataOut(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t* accepted);
    UsbHandshake DataIn(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t* transferred);
    void BusReset();

    // Front panel and test hooks.
    void SetClock(std::function<uint64_t()> nowMs);
    void SetOperatingBits(uint8_t low); // keys: the low byte of the operating status
    void SetInputBits(uint16_t inputs); // switches and inputs: the input status
    void SetWriteProtect(bool on);
    void RemoveCard();
    // Inserts a card image (an existing file); false with *error if unusable.
    bool InsertCard(const std::string& path, std::string* error);
    // The card then behaves as if only `bytes` were free (rounded down to
    // whole clusters); nothing to lift the limit.
    void LimitFreeSpace(std::optional<uint32_t> bytes);
    // Power-loss test hook: see NandCard::CutPowerAfter.
    void CutPowerAfter(uint64_t cardOperations);
    // Bench-test faults (BenchControls); each replaces what was staged before.
    void FailVendorRequest(std::optional<uint8_t> bRequest, std::optional<uint16_t> wValue = std::nullopt,
                           int times = -1);
    void CorruptFileRead(std::optional<uint32_t> offset);
    void StallFileReadAfter(std::optional<uint32_t> bytes);
    void SetDeadOutputs(bool dead);
    UnitPanel Panel() const;
    const UnitConfig& Config() const { return m_config; }

private:
    enum class CardAccess { Ready, NoCard, Busy, NoVolume };
    // What GET_STATUS answers; Format walks through the progress words.
    enum class StatusSource { Last, Operating, Inputs, Format };
    // The data transfer in progress on the bulk pipes. The unit runs one at a
    // time: a request that starts one, or that opens, deletes or formats,
    // ends the one before. The name register and the status register are
    // kept apart (m_name, m_statusSource): they outlive transfers.
    enum class Transfer {
        Idle,
        WritingFile, // file bytes come on 0x02 (m_writer); a short packet ends the file
        ReadingFile, // file bytes go on 0x81 (m_reader) until the file's end
        WritingPage, // page m_page's bytes come on 0x02 (m_pageData)
        ReadingRaw,  // a page or the range window goes on 0x81 (m_rawData)
    };
    struct TransferTraits {
        uint8_t endpoint; // the bulk endpoint it runs on; 0 for none
        bool holdsCard;   // keeps the card's lock until it ends
    };
    struct VendorHandler;
    struct CommandHandler;
    bool FailsNow(const USB_DEFAULT_PIPE_SETUP_PACKET& setup);
    UsbHandshake SendFileData(uint8_t* data, uint32_t length, uint32_t* transferred);
    uint32_t StagedPacketCut(uint32_t offset, uint32_t wanted, bool* endsFile);
    // Counts bulk data bytes; the staged power cut falls with the bytes that reach it.
    void CountBulkBytes(uint32_t n);
    // Free space then reads as `bytes` (whole clusters); the volume is mounted.
    void HoldBackAllBut(uint32_t bytes);
    static const TransferTraits kTransferTraits[];
    static const VendorHandler kVendorHandlers[];
    static const CommandHandler kCommandHandlers[];
    static constexpr uint32_t kVolumeIdBase = 0x51370000; // | unit number: the volume id of a format

    // Card access: takes the lock (re-reading the card when it was let go or
    // touched raw) and mounts the volume.
    CardAccess AcquireCard(bool needVolume);
    void ReleaseCardIfIdle();
    const TransferTraits& Traits() const;
    // Back to Idle; an unfinished file leaves nothing on the card.
    void EndTransfer();
    // Start a transfer; the one before has ended (EndTransfer).
    void StartWriting(std::unique_ptr<FileWriter> writer);
    void StartReading(std::unique_ptr<FileReader> reader);
    void SendRaw(std::vector<uint8_t> bytes); // ends the one before itself
    void SetLastStatus(uint16_t word);
    void UpdateActivity();
    bool Active() const { return m_panel.activity != UnitActivity::Idle; }
    uint16_t ReplyWord(uint8_t* data, uint16_t wLength, uint16_t word, uint16_t* transferred);
    uint16_t Reply(uint8_t* data, uint16_t wLength, const uint8_t* src, uint16_t size, uint16_t* transferred);
    uint16_t OpenPrecondition();
    int TargetSlot(const ShortName& name) const;
    uint32_t FreeBytes() const;
    uint32_t WriteLimit(int slot) const;

    // Vendor requests; each writes its reply and returns the handshake.
    UsbHandshake VendorRequest(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
    UsbHandshake OnReadRange(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
    UsbHandshake OnReadPage(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
    UsbHandshake OnWritePage(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
    UsbHandshake OnEraseBlock(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
    UsbHandshake OnGetMediaId(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
    UsbHandshake OnFormat(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
    UsbHandshake OnSetMode(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
    UsbHandshake OnCommand(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
    UsbHandshake OnGetSlotEntry(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
    UsbHandshake OnOpenRead(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
    UsbHandshake OnOpenWrite(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
    UsbHandshake OnDeleteFile(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
    UsbHandshake OnGetFreeSpace(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
    UsbHandshake OnSetName(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
    UsbHandshake OnGetStatus(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);

    // Commands; each returns its reply word.
    uint16_t CmdPlayRouting(uint16_t);
    uint16_t CmdRestart(uint16_t);
    uint16_t CmdLeaveTest(uint16_t);
    uint16_t CmdSelectOperating(uint16_t);
    uint16_t CmdSelectInputs(uint16_t);
    uint16_t CmdUnitNumber(uint16_t);
    uint16_t CmdFirmwareVersion(uint16_t);
    uint16_t CmdRoute(uint16_t);
    uint16_t CmdReloadCard(uint16_t);
    uint16_t CmdBusy(uint16_t);
    uint16_t CmdLeds(uint16_t);
    uint16_t CmdFrontLed(uint16_t);

    uint16_t StartPlay();
    uint16_t StartRecord();
    void FinishRecording();
    uint16_t OperatingStatus();
    uint16_t InputStatus() const;
    uint16_t FormatStatus();

    UsbHandshake TakePageData(const uint8_t* data, uint32_t length, uint32_t* accepted);
    UsbHandshake TakeFileData(const uint8_t* data, uint32_t length, uint32_t* accepted);

    mutable std::mutex m_mutex;
    UnitConfig m_config;
    UnitModel m_model;
    std::function<uint64_t()> m_nowMs;

    std::unique_ptr<NandCard> m_card;
    std::unique_ptr<BlockMap> m_map;
    std::unique_ptr<FatVolume> m_volume;
    bool m_cardStale = true; // re-read the card on the next access
    uint32_t m_heldBackClusters = 0;

    StandardRequestState m_usb;
    std::string m_name; // last name received, as sent
    std::optional<ShortName> m_shortName;
    int m_lastQueriedSlot = -1;

    StatusSource m_statusSource = StatusSource::Last;
    uint16_t m_lastStatus = status::kOk;
    uint32_t m_formatPolls = 0;
    uint16_t m_formatResult = status::kOk;
    uint32_t m_stoppingPolls = 0;

    Transfer m_transfer = Transfer::Idle;
    std::unique_ptr<FileWriter> m_writer;
    std::unique_ptr<FileReader> m_reader;
    uint32_t m_page = 0;
    std::vector<uint8_t> m_pageData;
    std::vector<uint8_t> m_rawData;
    size_t m_rawOffset = 0;

    BenchControls m_bench;
    uint64_t m_bulkBytes = 0;   // data bytes on the bulk pipes since the unit was made
    bool m_poweredOff = false;  // a staged power cut happened; the next bus reset powers up
    bool m_zeroSent = false;    // the staged zero-length packet of this file read went
    bool m_freeLimited = false; // the staged free space was applied at the first mount
    UnitPanel m_panel;
    uint8_t m_operatingBits;
    uint16_t m_inputBits;
    uint64_t m_activityStartMs = 0;
    uint64_t m_playLengthMs = 0;
    int m_recordSlot = -1;
};

} // namespace qv70::unitsim
