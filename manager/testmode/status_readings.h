// What the TEST1 and TEST2 windows show of the unit's two status words, as
// data: each reading takes a few bits of the operating status (y) and the
// input status (x), makes a small number of them and looks its text up.
// Check boxes are checked when their reading is "ON"; a radio group selects
// the radio named by its reading (none for ""); fields show the text.
#pragma once

#include "iqv70usbdevice.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv70 {

enum class StatusWord { Operating, Input };

struct StatusBit {
    StatusWord word;
    int bit;
};

struct CodeText {
    unsigned code;
    const char* text;
};

enum class ReadingShow { CheckBox, Radios, Field };

struct StatusReading {
    const char* group; // the label of the row or group ("Key SW:")
    const char* item;  // the control's own label ("1:"), "" for a group of radios or a field
    ReadingShow show;
    std::span<const StatusBit> bits; // bit i of the code, from the first
    std::span<const CodeText> texts;
    const char* otherwise; // the text of any other code
};

// The polling windows (TEST1: R1, MC1, A1, S1; TEST2: R2, MC2, A2).
enum class PollingWindow { R1, MC1, A1, S1, R2, MC2, A2 };
inline constexpr int kPollingWindowCount = 7;

// The window TEST1 (test 1) or TEST2 (test 2) opens for a model; nullopt
// for a model without one.
std::optional<PollingWindow> PollingWindowFor(std::string_view model, int test);

std::span<const StatusReading> ReadingsOf(PollingWindow window);
// Which status words a window polls, in the order it reads them.
bool PollsInputStatus(PollingWindow window);
bool PollsOperatingStatus(PollingWindow window);

unsigned ReadingCode(const StatusReading& reading, WORD operating, WORD input);
std::string_view ReadingText(const StatusReading& reading, WORD operating, WORD input);

inline constexpr char kOn[] = "ON";
inline constexpr char kOff[] = "OFF";

} // namespace qv70
