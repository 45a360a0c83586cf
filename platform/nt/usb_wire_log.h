// UsbWireLog: where a full-speed wire's time went, for benchmarks.
//
// When QV70_USB_WIRE_LOG names a file, the bus notes each stretch of wire
// time its full-speed ports spend (control transfers, and runs of bulk
// packets with the slots they left empty between transfers) and the process
// writes them to that file when it exits, one line each:
//
//   control START_NS END_NS REQUESTS
//   bulk START_NS END_NS BYTES PACKETS EMPTY_SLOTS
//
// Times are the monotonic clock's (the machine's steady clock), so a program
// that starts the process can place them against its own start and end.
// Consecutive stretches of one kind are merged. Without the variable nothing
// is noted. Called from the bus threads; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>

namespace usb_wire_log {

using Clock = std::chrono::steady_clock;

bool Enabled();
void NoteControl(Clock::time_point start, Clock::time_point end);
// `emptySlots`: slots the wire stood idle since the bulk packets before these.
void NoteBulk(Clock::time_point start, Clock::time_point end, uint64_t bytes, uint64_t packets,
              uint64_t emptySlots);

} // namespace usb_wire_log
