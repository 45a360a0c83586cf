// The unit's protocol on the default pipe: vendor request codes, command
// words and the 16-bit status words it answers with. unitsim/README.md
// describes each one.
#pragma once

#include <cstdint>

namespace qv70::unitsim {

// Vendor requests (bmRequestType 0xC0 for IN, 0x40 for OUT).
enum VendorRequest : uint8_t {
    kRqReadRange = 0x80,    // OUT: wValue start, wIndex length; data follows on 0x81
    kRqReadPage = 0x81,     // IN 2: status; 528 bytes follow on 0x81
    kRqWritePageAlt = 0x82, // IN 2: as kRqWritePage
    kRqEraseBlock = 0x83,   // IN 2: wValue block
    kRqWritePage = 0x84,    // IN 2: 0 = send the 528 bytes on 0x02
    kRqGetMediaId = 0x85,   // IN 6
    kRqFormat = 0x86,       // IN 2
    kRqSetMode = 0xE0,      // IN 2: wValue 0 stop, 1 play, 2 record
    kRqCommand = 0xF0,      // IN 2: wValue command word
    kRqGetSlotEntry = 0xF1, // IN 32 (entry) or 2 (status)
    kRqOpenRead = 0xF2,     // IN 6: verdict, size
    kRqOpenWrite = 0xF3,    // IN 2: verdict
    kRqDeleteFile = 0xF4,   // IN 2
    kRqGetFreeSpace = 0xFD, // IN 4
    kRqSetName = 0xFE,      // OUT: the name
    kRqGetStatus = 0xFF,    // IN 2
};

// Endpoints besides the default pipe.
constexpr uint8_t kEpBulkIn = 0x81;
constexpr uint8_t kEpBulkOut = 0x02;
constexpr uint8_t kEpTxd = 0x84; // interrupt IN; never carries data
constexpr uint16_t kMaxPacket = 64;

// Modes of kRqSetMode.
enum UnitMode : uint16_t { kModeStop = 0, kModePlay = 1, kModeRecord = 2 };

// Command words (kRqCommand).
enum UnitCommand : uint16_t {
    kCmdPlayRouting = 0,      // normal playback routing; reply 1
    kCmdPlayRoutingA = 1,     // the same for the QV-70A; reply 1
    kCmdRestart = 10,         // resume stand-alone broadcast
    kCmdLeaveTest = 16,       // test outputs back to normal
    kCmdSelectOperating = 17, // next status read: operating status
    kCmdSelectInputs = 18,    // next status read: input status
    kCmdUnitNumber = 19,      // reply: (unit number + 1) << 8
    kCmdFirmwareVersion = 20,
    kCmdRouteBgm = 21,     // test playback to the BGM output
    kCmdRouteMessage = 22, // test playback to the MESSAGE output
    kCmdReloadCard = 23,   // re-read the file system after raw writes
    kCmdBusyOff = 32,
    kCmdBusyOn = 33,
    kCmdLedsOff = 36,
    kCmdLed1 = 37,
    kCmdLed2 = 39,
    kCmdLed3 = 41,
    kCmdLed4 = 43,
    kCmdFrontLedOn = 48,
    kCmdFrontLedOff = 49,
};

// Status words.
namespace status {
constexpr uint16_t kOk = 0x0000;
constexpr uint16_t kAccepted = 0x0001;       // reply to commands 0 and 1
constexpr uint16_t kUnknownCommand = 0xFFFF; // reply to a command the unit does not know

// Open verdicts (first word of kRqOpenRead / kRqOpenWrite).
constexpr uint16_t kOpenExists = 0x0001; // write: name taken; read: no such file
constexpr uint16_t kOpenProtected = 0x0002;
constexpr uint16_t kOpenNoSlot = 0x0003;  // no free slot for the file
constexpr uint16_t kOpenBusy = 0x0080;    // playing, recording or the card is in use elsewhere
constexpr uint16_t kOpenNoMedia = 0x0004; // no card, no volume, or no valid name set
constexpr uint16_t kOpenDamaged = 0x0005; // the file's clusters are not readable

// Delete.
constexpr uint16_t kDeleteNotFound = 0x0001;
constexpr uint16_t kDeleteProtected = 0x0002;
constexpr uint16_t kDeleteBusy = 0x0080;
constexpr uint16_t kDeleteWriteFault = 0x0081;
constexpr uint16_t kDeleteNoMedia = 0x0004;

// Slot query, two-byte form.
constexpr uint16_t kSlotEmpty = 0x0000;
constexpr uint16_t kSlotNoMedia = 0x0001; // no card or no volume: "Format Sonorelay."
constexpr uint16_t kSlotNone = 0x0002;    // slot number above 4
constexpr uint16_t kSlotBusy = 0x0080;

// Format.
constexpr uint16_t kFormatStarted = 0x0100;
constexpr uint16_t kFormatRefusedBusy = 0xFFE7;
constexpr uint16_t kFormatNoMedia = 0x0001;
constexpr uint16_t kFormatProtected = 0x0002;
constexpr uint16_t kFormatProgress = 0x0100; // + blocks done
constexpr uint16_t kFormatFailed = 0xFFFF;

// End of a written file, or a failed data transfer.
constexpr uint16_t kWriteFull = 0x0080;  // after a refused packet: card full
constexpr uint16_t kWriteFault = 0x0081; // the card refused the data

// Mode changes.
constexpr uint16_t kModeRefused = 0x0001;   // nothing to play, or a bad mode
constexpr uint16_t kModeProtected = 0x0002; // record on a write-protected card
constexpr uint16_t kModeNoSlot = 0x0003;    // record with no slot free
constexpr uint16_t kModeBusy = 0x0080;      // the card is in use elsewhere

// Raw page and block access.
constexpr uint16_t kRawBadAddress = 0x0001; // page or block beyond the card, or no card
constexpr uint16_t kRawProtected = 0x0002;
constexpr uint16_t kRawFailed = 0x0003; // page not erased, bad block, or data short
constexpr uint16_t kRawBusy = 0x0080;

// Operating status while a stop is still finishing.
constexpr uint16_t kStopping = 0x0080;
} // namespace status

// A slot query answered with an entry is 32 bytes; everything else is a word.
constexpr uint16_t kSlotEntryBytes = 32;
constexpr uint32_t kRangeWindow = 0x10000; // bytes readable with kRqReadRange

} // namespace qv70::unitsim
