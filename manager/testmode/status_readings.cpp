/*
 * Holds the data behind the polling windows. Each window has a list of readings; each reading
 * names the status bits that make its code and the code-to-text pairs for it. The tables also
 * record which status words each window polls, and which window TEST1 and TEST2 open for each
 * model. kWindows here and kWindowTexts in the window code are both indexed by PollingWindow and
 * checked against kPollingWindowCount. ReadingCode builds a reading's code, and ReadingText looks
 * it up, falling back to the reading's `otherwise` text.
 */
#include "status_readings.h"

#include <iterator>

namespace qv70 {

namespace {

constexpr StatusWord Y = StatusWord::Operating;
constexpr StatusWord X = StatusWord::Input;

// One bit, "ON" at the level given (most inputs are active-low).
template <StatusWord W, int B>
constexpr StatusBit kBit[] = {{W, B}};
// A one-entry table, so any other code falls through to the reading's `otherwise`.
constexpr CodeText kOnWhenClear[] = {{0, kOn}};
constexpr CodeText kOnWhenSet[] = {{1, kOn}};

// A check box or an "ON"/"OFF" field of one active-low bit.
template <StatusWord W, int B>
constexpr StatusReading OnLow(const char* group, const char* item, ReadingShow show = ReadingShow::CheckBox) {
    // Code 0, the bit clear, gives "ON"; code 1 gives "OFF".
    return {group, item, show, kBit<W, B>, kOnWhenClear, kOff};
}
template <StatusWord W, int B>
constexpr StatusReading OnLowField(const char* group, const char* item) {
    return OnLow<W, B>(group, item, ReadingShow::Field);
}

// The key switches are operating bits 4 to 7 and the activations bits 0 to 3, each active-low.
constexpr StatusReading kR1[] = {
    OnLow<Y, 4>("Key SW:", "1:"),     OnLow<Y, 5>("Key SW:", "2:"),     OnLow<Y, 6>("Key SW:", "3:"),
    OnLow<Y, 7>("Key SW:", "4:"),     OnLow<Y, 0>("Activation:", "1:"), OnLow<Y, 1>("Activation:", "2:"),
    OnLow<Y, 2>("Activation:", "3:"), OnLow<Y, 3>("Activation:", "4:"),
};

// Listed in display order, which is not bit order: Record is bit 5 and Play is bit 4.
constexpr StatusReading kMC1[] = {
    OnLow<Y, 5>("Key SW:", "Record:"),
    OnLow<Y, 6>("Key SW:", "Monitor:"),
    OnLow<Y, 4>("Key SW:", "Play:"),
    OnLow<Y, 7>("Key SW:", "Talk:"),
};

constexpr StatusReading kS1[] = {
    OnLow<Y, 0>("Activation:", "1:"), OnLow<Y, 1>("Activation:", "2:"), OnLow<Y, 2>("Activation:", "3:"),
    OnLow<Y, 3>("Activation:", "4:"), OnLowField<X, 0>("Stop:", ""),
};

// Bit clear selects radio "A", bit set selects "B".
constexpr CodeText kAB[] = {{0, "A"}, {1, "B"}};
// Code bit 0 from y, bit 1 from x: both bits 1 select no radio.
constexpr StatusBit kPlayRecBits[] = {{Y, 5}, {X, 7}};
// For example, operating bit 5 set with input bit 7 clear gives code 1, "MESSAGE". Both clear give
// 0, "MIX".
constexpr CodeText kPlayRec[] = {{1, "MESSAGE"}, {2, "ANA:"}, {0, "MIX"}};
constexpr StatusBit kPlayModeBits[] = {{Y, 4}, {X, 3}};
constexpr CodeText kPlayMode[] = {{0, "PLAY"}, {2, "MESSAGE REC"}, {1, "BGM REC"}};

constexpr StatusReading kA1[] = {
    OnLow<X, 0>("Rec SW:", ""),
    {"MESSAGE SW:", "", ReadingShow::Radios, kBit<Y, 7>, kAB, ""},
    {"BGM SW:", "", ReadingShow::Radios, kBit<Y, 6>, kAB, ""},
    {"PLAY/REC:", "", ReadingShow::Radios, kPlayRecBits, kPlayRec, ""},
    {"PLAY MODE:", "", ReadingShow::Radios, kPlayModeBits, kPlayMode, ""},
};

// Input bits 8 to 11 make a four-bit code, bit 8 lowest.
constexpr StatusBit kIntervalBits[] = {{X, 8}, {X, 9}, {X, 10}, {X, 11}};
// The two models encode the interval switch differently.
constexpr CodeText kIntervalR[] = {{4, "30min"},     {5, "5min"},   {6, "10min"},  {7, "1min"},
                                   {9, "no repeat"}, {11, "1hour"}, {12, "30sec"}, {13, "5sec"},
                                   {14, "10sec"},    {15, "0sec"}};
// For example, an input word with bits 10 and 11 set and bits 8 and 9 clear gives code 12: "30sec"
// in QV-70R's table and "no repeat" in QV-70A's.
constexpr CodeText kIntervalA[] = {{1, "30min"},  {3, "10min"},  {5, "5min"},       {7, "1min"},
                                   {9, "30sec"},  {11, "10sec"}, {12, "no repeat"}, {13, "5sec"},
                                   {14, "1hour"}, {15, "0sec"}};
constexpr StatusBit kOperationBits[] = {{X, 3}, {X, 4}, {X, 5}};
// Codes 0, 6 and 7 have no text and show "error".
constexpr CodeText kOperation[] = {{1, "LOCK"}, {2, "PLAY"}, {3, "MONITOR"}, {4, "RECORD"}, {5, "DELETE"}};
// Operating bit 2 set shows "PTT", and clear shows "ALT".
constexpr CodeText kPttAlt[] = {{1, "PTT"}};

constexpr StatusReading kR2[] = {
    {"Interval Timer SW:", "", ReadingShow::Field, kIntervalBits, kIntervalR, "error"},
    {"Operation SW:", "", ReadingShow::Field, kOperationBits, kOperation, "error"},
    OnLowField<X, 1>("Delay DIP SW:", "2S"),
    OnLowField<X, 2>("Delay DIP SW:", "4S"),
    OnLowField<X, 0>("Stop:", ""),
};

constexpr StatusReading kMC2[] = {
    {"PTT/ALT:", "", ReadingShow::Field, kBit<Y, 2>, kPttAlt, "ALT"},
    OnLowField<X, 0>("Chime SW", "chime1"),
    OnLowField<Y, 3>("Chime SW", "chime2"),
    OnLowField<X, 1>("Delay DIP SW:", "2S"),
    OnLowField<X, 2>("Delay DIP SW:", "4S"),
};

// The jack reading is the only active-high one: input bit 5 set shows "ON".
constexpr StatusReading kA2[] = {
    {"Interval Timer SW:", "", ReadingShow::Field, kIntervalBits, kIntervalA, "error"},
    OnLowField<X, 4>("Media detect:", ""),
    OnLowField<X, 2>("Sensor:", "ENABLE"),
    OnLowField<X, 6>("Sensor:", "ACTIVATION"),
    OnLowField<X, 1>("Interrupt:", ""),
    {"Jack insertion:", "", ReadingShow::Field, kBit<X, 5>, kOnWhenSet, kOff},
};

// The two flags decide which commands PollOnce sends. A word a window does not poll never reaches
// its readings as a real value.
struct WindowReadings {
    std::span<const StatusReading> readings;
    bool input, operating; // the words it polls
};

// Indexed by PollingWindow.
constexpr WindowReadings kWindows[] = {
    {kR1, false, true}, {kMC1, false, true}, {kA1, true, true},  {kS1, true, true},
    {kR2, true, false}, {kMC2, true, true},  {kA2, true, false},
};
static_assert(std::size(kWindows) == kPollingWindowCount, "one row per polling window");

struct ModelWindows {
    const char* model;
    std::optional<PollingWindow> test1, test2;
};

// Names must match exactly. QV-70S and M-70S share S1 and have no TEST2 window.
constexpr ModelWindows kModelWindows[] = {
    {"QV-70R", PollingWindow::R1, PollingWindow::R2}, {"MC-70QV", PollingWindow::MC1, PollingWindow::MC2},
    {"QV-70A", PollingWindow::A1, PollingWindow::A2}, {"QV-70S", PollingWindow::S1, std::nullopt},
    {"M-70S", PollingWindow::S1, std::nullopt},
};

} // namespace

// An unknown model gives nullopt. Any test other than 1 gets the TEST2 window.
std::optional<PollingWindow> PollingWindowFor(std::string_view model, int test) {
    for (const ModelWindows& row : kModelWindows)
        if (model == row.model)
            return test == 1 ? row.test1 : row.test2;
    return std::nullopt;
}

std::span<const StatusReading> ReadingsOf(PollingWindow window) {
    return kWindows[int(window)].readings;
}

bool PollsInputStatus(PollingWindow window) {
    return kWindows[int(window)].input;
}

bool PollsOperatingStatus(PollingWindow window) {
    return kWindows[int(window)].operating;
}

// Bit i of the code comes from `bits[i]`. For example, kPlayModeBits with operating bit 4 clear
// and input bit 3 set gives 0 | 1 << 1 = 2, "MESSAGE REC".
unsigned ReadingCode(const StatusReading& reading, WORD operating, WORD input) {
    unsigned code = 0;
    for (size_t i = 0; i < reading.bits.size(); ++i) {
        const WORD word = reading.bits[i].word == StatusWord::Operating ? operating : input;
        code |= unsigned((word >> reading.bits[i].bit) & 1) << i;
    }
    return code;
}

// The first entry with a matching code wins. With no match the reading's `otherwise` is returned,
// which may be "".
std::string_view ReadingText(const StatusReading& reading, WORD operating, WORD input) {
    const unsigned code = ReadingCode(reading, operating, input);
    for (const CodeText& t : reading.texts)
        if (t.code == code)
            return t.text;
    return reading.otherwise;
}

} // namespace qv70
