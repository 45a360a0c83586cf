// The command and status protocol with a unit: short request sequences over
// the device object, each of which opens the unit, runs its requests and
// closes it again (nothing about the unit is kept between calls).
//
// Only the sequences that look at a unit live here so far: identity (model,
// unit number, firmware version), free space and card presence.  They take
// the device object and the device index; they show no messages.
#pragma once

#include "iqv70usbdevice.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace qv70 {

// Command words of the identity sequence.
inline constexpr WORD kCmdPlayRouting = 0;      // normal playback routing
inline constexpr WORD kCmdPlayRoutingA = 1;     // the same on a QV-70A
inline constexpr WORD kCmdLeaveTest = 16;       // always followed by kCmdSelectOperating
inline constexpr WORD kCmdSelectOperating = 17; // the next status word is the operating status
inline constexpr WORD kCmdUnitNumber = 19;
inline constexpr WORD kCmdFirmwareVersion = 20;

// Operating status word: the model code in the high byte; this whole word
// while the unit is still stopping.
inline constexpr WORD kStatusStopping = 0x0080;
// A unit still stopping is asked again this many times, this far apart.
inline constexpr int kStoppingRetries = 4;
inline constexpr std::uint32_t kStoppingRetryMs = 200;

// How a sequence waits between tries (the manager's clock; a real sleep by default).
using SleepMs = std::function<void(std::uint32_t ms)>;
void SleepForReal(std::uint32_t ms);

inline constexpr std::uint8_t kModelCodeQv70A = 4;

// The model text of `code` (kModelTexts of panel_content.h), or nullptr for a
// code the manager does not know.
const char* ModelNameForCode(std::uint8_t code);
// The model code in an operating status word.
constexpr std::uint8_t ModelCodeFromStatus(WORD status) {
    return std::uint8_t(status >> 8);
}
// The unit number in the reply to kCmdUnitNumber: ((reply - 1) mod 65536) >> 8.
constexpr std::uint8_t UnitNumberFromReply(WORD reply) {
    return std::uint8_t(WORD(reply - 1) >> 8);
}

struct UnitIdentity {
    WORD status = 0xFFFF;                   // the operating status word
    std::uint8_t modelCode = 0xFF;          // from the status; 0xFF when it names no model
    const char* modelName = nullptr;        // nullptr: no model the manager knows
    std::optional<std::uint8_t> unitNumber; // nullopt: the unit did not answer
    std::optional<WORD> firmwareVersion;    // nullopt: not asked, or the unit did not answer
    bool IsQv70A() const { return modelCode == kModelCodeQv70A; }
    // False for a unit still stopping or one that did not answer: such a
    // status says nothing about the model, not even that it is unknown.
    bool StatusNamesACode() const { return status != kStatusStopping && status != kQv70StatusFailed; }
};

// Whether unit `deviceIndex` can be opened.
bool IsUnitReachable(IQv70UsbDevice& device, DWORD deviceIndex);

// On an open unit: commands 16 and 17 and the operating status; while the
// unit is still stopping, up to kStoppingRetries more tries kStoppingRetryMs
// apart.  0x0080 or 0xFFFF when it never settled or did not answer.
WORD ReadOperatingStatus(IQv70UsbDevice& device, const SleepMs& sleep);

// The identity in one open: the operating status (ReadOperatingStatus), the
// unit number (command 19) and, with `withFirmware`, the firmware version
// (command 20).  nullopt when the unit cannot be opened.
std::optional<UnitIdentity> ReadUnitIdentity(IQv70UsbDevice& device, DWORD deviceIndex, const SleepMs& sleep,
                                             bool withFirmware);
// The playback routing command of a model, in its own open: 1 for a QV-70A, else 0.
void SendPlayRouting(IQv70UsbDevice& device, DWORD deviceIndex, bool qv70A);

// ReadUnitIdentity with the firmware version, then, as the manager does after
// identifying a unit, the playback routing of the model it reported.
std::optional<UnitIdentity> IdentifyUnit(IQv70UsbDevice& device, DWORD deviceIndex,
                                         const SleepMs& sleep = SleepForReal);

// Free bytes on the card; nullopt when the unit cannot be opened, the request
// fails or the unit does not know (no card, no volume).
std::optional<DWORD> ReadFreeBytes(IQv70UsbDevice& device, DWORD deviceIndex);

// Whether the unit holds a card: it identifies a card only when one is in.
// False when the unit cannot be opened.
bool IsCardPresent(IQv70UsbDevice& device, DWORD deviceIndex);

} // namespace qv70
