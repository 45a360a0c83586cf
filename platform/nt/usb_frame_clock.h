// UsbFrameClock: where the wire of a full-speed port stands in time.
//
// A full-speed host controller starts a frame every millisecond, whether or
// not anything is queued, and a frame has room for 19 bulk packets of 64
// bytes. The clock divides each frame into 19 equal packet slots on a fixed
// schedule from its origin. A transfer queued while a frame is under way can
// only use the slots still ahead of it, as a controller that finds a new
// transfer on its schedule mid-frame does; the slots already gone stay lost.
//
// Plain arithmetic, no locking: the bus thread owns its port's clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

class UsbFrameClock {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr uint32_t kSlotsPerFrame = 19;
    static constexpr std::chrono::nanoseconds kFrame = std::chrono::milliseconds(1);

    // A place on the wire: a frame and the first slot in it that is free.
    // slot == kSlotsPerFrame never appears: a full frame is the next frame's slot 0.
    struct Position {
        uint64_t frame = 0;
        uint32_t slot = 0;
        bool operator<(const Position& o) const { return frame != o.frame ? frame < o.frame : slot < o.slot; }
    };

    explicit UsbFrameClock(Clock::time_point origin = Clock::now()) : m_origin(origin) {}

    // The first whole slot that starts at or after t: a transfer queued at t
    // goes on the wire there at the earliest.
    Position FirstSlotAt(Clock::time_point t) const {
        const int64_t ns = std::max<int64_t>(0, (t - m_origin).count());
        const int64_t frameNs = kFrame.count();
        const uint64_t frame = uint64_t(ns / frameNs);
        const int64_t into = ns % frameNs;
        const uint64_t slot = uint64_t((into * kSlotsPerFrame + frameNs - 1) / frameNs);
        return Normal(frame, slot);
    }

    // When the slot at p starts (when everything before it has left the wire).
    Clock::time_point TimeOf(Position p) const {
        return m_origin + std::chrono::nanoseconds(int64_t(p.frame) * kFrame.count() +
                                                   int64_t(p.slot) * kFrame.count() / kSlotsPerFrame);
    }

    // p moved on by `slots` slots, across frames as needed.
    static Position Advance(Position p, uint64_t slots) { return Normal(p.frame, p.slot + slots); }

    // Slots from a to b (0 when b is not after a).
    static uint64_t SlotsBetween(Position a, Position b) {
        if (!(a < b))
            return 0;
        return (b.frame - a.frame) * kSlotsPerFrame + b.slot - a.slot;
    }

    // The start of the frame after p's.
    static Position NextFrame(Position p) { return {p.frame + 1, 0}; }

private:
    static Position Normal(uint64_t frame, uint64_t slot) {
        return {frame + slot / kSlotsPerFrame, uint32_t(slot % kSlotsPerFrame)};
    }

    Clock::time_point m_origin;
};
