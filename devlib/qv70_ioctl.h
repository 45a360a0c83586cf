// The wire format between the device library qv70dev (user mode) and the
// driver QV70_USB (kernel mode): the device interface class, the control
// codes, their input and output records, and the status words those records
// carry.  Both sides include this header; besides <cstdint> it needs only the
// GUID, which kernel and user mode share.
//
// All control codes are METHOD_BUFFERED with FILE_ANY_ACCESS on device type
// FILE_DEVICE_UNKNOWN (0x22).  Every multi-byte field is little-endian; the
// records are packed, so their sizes are exactly the byte counts on the wire.
#pragma once

#include "guiddef.h"

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the records are read in place: little-endian hosts only");

// ---------------------------------------------------------------------------
// Device interface class: {9A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1DB}.  The driver
// registers every unit under it; the library picks the n-th present one.
inline constexpr GUID kQv70DeviceInterfaceClass = {
    0x9A0BD4EA, 0xC6F9, 0x4314, {0x8D, 0xB9, 0x46, 0xB2, 0xBB, 0x5B, 0xC1, 0xDB}};

// The class as it appears in interface paths (upper case, with braces).
inline constexpr char kQv70DeviceInterfaceClassText[] = "{9A0BD4EA-C6F9-4314-8DB9-46B2BB5BC1DB}";

// ---------------------------------------------------------------------------
// Control codes.

inline constexpr std::uint32_t kQv70DeviceType = 0x22; // FILE_DEVICE_UNKNOWN
inline constexpr std::uint32_t kQv70MethodBuffered = 0;
inline constexpr std::uint32_t kQv70AnyAccess = 0;

// The platform's CTL_CODE layout: device type, access, function, method.
constexpr std::uint32_t Qv70CtlCode(std::uint32_t function) {
    return (kQv70DeviceType << 16) | (kQv70AnyAccess << 14) | (function << 2) | kQv70MethodBuffered;
}

// Unit operations, functions 0x400-0x408.
inline constexpr std::uint32_t IOCTL_QV70_COMMAND = Qv70CtlCode(0x400);
inline constexpr std::uint32_t IOCTL_QV70_GET_SLOT_ENTRY = Qv70CtlCode(0x401);
inline constexpr std::uint32_t IOCTL_QV70_DELETE_FILE = Qv70CtlCode(0x402);
inline constexpr std::uint32_t IOCTL_QV70_END_WRITE = Qv70CtlCode(0x403);
inline constexpr std::uint32_t IOCTL_QV70_GET_FILE_SIZE = Qv70CtlCode(0x404);
inline constexpr std::uint32_t IOCTL_QV70_SELECT_PLAY_FILE = Qv70CtlCode(0x405);
inline constexpr std::uint32_t IOCTL_QV70_GET_FREE_SPACE = Qv70CtlCode(0x406);
inline constexpr std::uint32_t IOCTL_QV70_GET_STATUS = Qv70CtlCode(0x407);
inline constexpr std::uint32_t IOCTL_QV70_SET_MODE = Qv70CtlCode(0x408);
// Raw card access, functions 0x800-0x806.
inline constexpr std::uint32_t IOCTL_QV70_READ_RANGE = Qv70CtlCode(0x800);
inline constexpr std::uint32_t IOCTL_QV70_READ_PAGE = Qv70CtlCode(0x801);
inline constexpr std::uint32_t IOCTL_QV70_WRITE_PAGE_ALT = Qv70CtlCode(0x802);
inline constexpr std::uint32_t IOCTL_QV70_ERASE_BLOCK = Qv70CtlCode(0x803);
inline constexpr std::uint32_t IOCTL_QV70_GET_MEDIA_ID = Qv70CtlCode(0x804);
inline constexpr std::uint32_t IOCTL_QV70_WRITE_PAGE = Qv70CtlCode(0x805);
inline constexpr std::uint32_t IOCTL_QV70_FORMAT = Qv70CtlCode(0x806);

static_assert(IOCTL_QV70_COMMAND == 0x221000);
static_assert(IOCTL_QV70_GET_SLOT_ENTRY == 0x221004);
static_assert(IOCTL_QV70_DELETE_FILE == 0x221008);
static_assert(IOCTL_QV70_END_WRITE == 0x22100C);
static_assert(IOCTL_QV70_GET_FILE_SIZE == 0x221010);
static_assert(IOCTL_QV70_SELECT_PLAY_FILE == 0x221014);
static_assert(IOCTL_QV70_GET_FREE_SPACE == 0x221018);
static_assert(IOCTL_QV70_GET_STATUS == 0x22101C);
static_assert(IOCTL_QV70_SET_MODE == 0x221020);
static_assert(IOCTL_QV70_READ_RANGE == 0x222000);
static_assert(IOCTL_QV70_READ_PAGE == 0x222004);
static_assert(IOCTL_QV70_WRITE_PAGE_ALT == 0x222008);
static_assert(IOCTL_QV70_ERASE_BLOCK == 0x22200C);
static_assert(IOCTL_QV70_GET_MEDIA_ID == 0x222010);
static_assert(IOCTL_QV70_WRITE_PAGE == 0x222014);
static_assert(IOCTL_QV70_FORMAT == 0x222018);

// Name of every code, for traces and tools.  The record sizes below say what
// the library sends and expects back for each.
struct Qv70ControlCodeName {
    std::uint32_t code;
    const char* name;
};

inline constexpr Qv70ControlCodeName kQv70ControlCodeNames[] = {
    {IOCTL_QV70_COMMAND, "IOCTL_QV70_COMMAND"},
    {IOCTL_QV70_GET_SLOT_ENTRY, "IOCTL_QV70_GET_SLOT_ENTRY"},
    {IOCTL_QV70_DELETE_FILE, "IOCTL_QV70_DELETE_FILE"},
    {IOCTL_QV70_END_WRITE, "IOCTL_QV70_END_WRITE"},
    {IOCTL_QV70_GET_FILE_SIZE, "IOCTL_QV70_GET_FILE_SIZE"},
    {IOCTL_QV70_SELECT_PLAY_FILE, "IOCTL_QV70_SELECT_PLAY_FILE"},
    {IOCTL_QV70_GET_FREE_SPACE, "IOCTL_QV70_GET_FREE_SPACE"},
    {IOCTL_QV70_GET_STATUS, "IOCTL_QV70_GET_STATUS"},
    {IOCTL_QV70_SET_MODE, "IOCTL_QV70_SET_MODE"},
    {IOCTL_QV70_READ_RANGE, "IOCTL_QV70_READ_RANGE"},
    {IOCTL_QV70_READ_PAGE, "IOCTL_QV70_READ_PAGE"},
    {IOCTL_QV70_WRITE_PAGE_ALT, "IOCTL_QV70_WRITE_PAGE_ALT"},
    {IOCTL_QV70_ERASE_BLOCK, "IOCTL_QV70_ERASE_BLOCK"},
    {IOCTL_QV70_GET_MEDIA_ID, "IOCTL_QV70_GET_MEDIA_ID"},
    {IOCTL_QV70_WRITE_PAGE, "IOCTL_QV70_WRITE_PAGE"},
    {IOCTL_QV70_FORMAT, "IOCTL_QV70_FORMAT"},
};

// The name of `code`, or nullptr for a code not in the table.
constexpr const char* Qv70ControlCodeNameOf(std::uint32_t code) {
    for (const Qv70ControlCodeName& entry : kQv70ControlCodeNames)
        if (entry.code == code)
            return entry.name;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Records.  A 16-bit word record (command, slot, mode, status, reply) is a
// plain std::uint16_t; a 32-bit one (file size, free bytes, page number,
// block argument, read start) a plain std::uint32_t.

inline constexpr std::uint32_t kQv70WordRecordBytes = 2;
inline constexpr std::uint32_t kQv70DwordRecordBytes = 4;

// Geometry of one card page.
inline constexpr std::uint32_t kQv70PageDataBytes = 512;  // data area
inline constexpr std::uint32_t kQv70PageSpareBytes = 16;  // redundant area
inline constexpr std::uint32_t kQv70PageTotalBytes = 528; // data then redundant area

// Size of a FAT directory entry.
inline constexpr std::uint32_t kQv70DirEntryBytes = 32;

// Media identity (IOCTL_QV70_GET_MEDIA_ID output).
inline constexpr std::uint32_t kQv70MediaIdBytes = 6;

#pragma pack(push, 1)

// IOCTL_QV70_GET_SLOT_ENTRY output when the slot holds a file.  When the
// unit sends no entry, the output is a single status word instead (2 bytes,
// kQv70SlotStatus* below); the returned byte count tells which.
struct QV70_SLOT_ENTRY_REPLY {
    std::uint16_t marker;                   // kQv70SlotEntryMarker
    std::uint8_t entry[kQv70DirEntryBytes]; // the slot's FAT directory entry
};

// IOCTL_QV70_READ_PAGE output.
struct QV70_READ_PAGE_REPLY {
    std::uint8_t page[kQv70PageTotalBytes]; // 512 data bytes, then 16 redundant bytes
    std::uint16_t status;                   // the unit's status word for the page read
};

// IOCTL_QV70_WRITE_PAGE and IOCTL_QV70_WRITE_PAGE_ALT input.
struct QV70_WRITE_PAGE_INPUT {
    std::uint32_t pageNumber;
    std::uint8_t page[kQv70PageTotalBytes]; // 512 data bytes, then 16 redundant bytes
};

// IOCTL_QV70_GET_MEDIA_ID output.
struct QV70_MEDIA_ID {
    std::uint8_t makerCode;  // the card's first identity byte
    std::uint8_t deviceCode; // the card's device code (0x73: 16 MB card)
    std::uint16_t pagesPerBlock;
    std::uint16_t blockCount;
};

#pragma pack(pop)

inline constexpr std::uint32_t kQv70SlotEntryReplyBytes = 34;
inline constexpr std::uint32_t kQv70ReadPageReplyBytes = 530;
inline constexpr std::uint32_t kQv70WritePageInputBytes = 532;

static_assert(sizeof(QV70_SLOT_ENTRY_REPLY) == kQv70SlotEntryReplyBytes);
static_assert(offsetof(QV70_SLOT_ENTRY_REPLY, entry) == 2);
static_assert(sizeof(QV70_READ_PAGE_REPLY) == kQv70ReadPageReplyBytes);
static_assert(offsetof(QV70_READ_PAGE_REPLY, status) == kQv70PageTotalBytes);
static_assert(sizeof(QV70_WRITE_PAGE_INPUT) == kQv70WritePageInputBytes);
static_assert(offsetof(QV70_WRITE_PAGE_INPUT, page) == 4);
static_assert(sizeof(QV70_MEDIA_ID) == kQv70MediaIdBytes);
static_assert(kQv70PageDataBytes + kQv70PageSpareBytes == kQv70PageTotalBytes);

// Record sizes per code, as the library sends them (input) and expects them
// back (output).  kQv70VariableBytes: the length depends on the call (a file
// name without terminator; the length asked for by a range read).
inline constexpr std::uint32_t kQv70VariableBytes = 0xFFFFFFFFu;

struct Qv70ControlRecordSizes {
    std::uint32_t code;
    std::uint32_t inputBytes;
    std::uint32_t outputBytes; // the full reply; see QV70_SLOT_ENTRY_REPLY for the short one
};

inline constexpr Qv70ControlRecordSizes kQv70ControlRecordSizes[] = {
    {IOCTL_QV70_COMMAND, kQv70WordRecordBytes, kQv70WordRecordBytes},
    {IOCTL_QV70_GET_SLOT_ENTRY, kQv70WordRecordBytes, kQv70SlotEntryReplyBytes},
    {IOCTL_QV70_DELETE_FILE, kQv70VariableBytes, kQv70WordRecordBytes},
    {IOCTL_QV70_END_WRITE, 0, 0},
    {IOCTL_QV70_GET_FILE_SIZE, 0, kQv70DwordRecordBytes},
    {IOCTL_QV70_SELECT_PLAY_FILE, kQv70VariableBytes, 0},
    {IOCTL_QV70_GET_FREE_SPACE, 0, kQv70DwordRecordBytes},
    {IOCTL_QV70_GET_STATUS, 0, kQv70WordRecordBytes},
    {IOCTL_QV70_SET_MODE, kQv70WordRecordBytes, kQv70WordRecordBytes},
    {IOCTL_QV70_READ_RANGE, kQv70DwordRecordBytes, kQv70VariableBytes},
    {IOCTL_QV70_READ_PAGE, kQv70DwordRecordBytes, kQv70ReadPageReplyBytes},
    {IOCTL_QV70_WRITE_PAGE_ALT, kQv70WritePageInputBytes, kQv70WordRecordBytes},
    {IOCTL_QV70_ERASE_BLOCK, kQv70DwordRecordBytes, kQv70WordRecordBytes},
    {IOCTL_QV70_GET_MEDIA_ID, 0, kQv70MediaIdBytes},
    {IOCTL_QV70_WRITE_PAGE, kQv70WritePageInputBytes, kQv70WordRecordBytes},
    {IOCTL_QV70_FORMAT, 0, kQv70WordRecordBytes},
};

// IOCTL_QV70_READ_RANGE: start and start + length stay strictly below this.
inline constexpr std::uint32_t kQv70ReadRangeLimit = 0x10000;

// ---------------------------------------------------------------------------
// Words carried by the records.

// The unit's general "busy" answer (playing, recording, stopping).
inline constexpr std::uint16_t kQv70StatusBusy = 0x0080;

// IOCTL_QV70_GET_SLOT_ENTRY: first word of a full reply.
inline constexpr std::uint16_t kQv70SlotEntryMarker = 1;
// IOCTL_QV70_GET_SLOT_ENTRY: the status word of a 2-byte reply.
inline constexpr std::uint16_t kQv70SlotStatusEmpty = 0;       // slot holds no file
inline constexpr std::uint16_t kQv70SlotStatusBadArgument = 2; // no such slot
inline constexpr std::uint16_t kQv70SlotStatusBusy = kQv70StatusBusy;

// IOCTL_QV70_DELETE_FILE status word.
inline constexpr std::uint16_t kQv70DeleteDone = 0;
inline constexpr std::uint16_t kQv70DeleteNotFound = 1;
inline constexpr std::uint16_t kQv70DeleteWriteProtected = 2;
inline constexpr std::uint16_t kQv70DeleteBusy = kQv70StatusBusy;
inline constexpr std::uint16_t kQv70DeleteWriteFault = 0x0081;

// IOCTL_QV70_SET_MODE: input mode word and the status word that accepts it.
inline constexpr std::uint16_t kQv70ModeStop = 0;
inline constexpr std::uint16_t kQv70ModePlay = 1;
inline constexpr std::uint16_t kQv70ModeRecord = 2;
inline constexpr std::uint16_t kQv70SetModeAccepted = 0;

// IOCTL_QV70_FORMAT status word.
inline constexpr std::uint16_t kQv70FormatStarted = 0x0100;
inline constexpr std::uint16_t kQv70FormatBusy = 0xFFE7;

// IOCTL_QV70_GET_FREE_SPACE: the card's free bytes are not known.
inline constexpr std::uint32_t kQv70FreeSpaceUnknown = 0xFFFFFFFFu;

// File path on the unit: the interface path, this separator, the file name
// (8-bit characters as given, no change of case).  The driver removes one
// leading separator from what follows the interface path.
inline constexpr char kQv70FileNameSeparator = '\\';
