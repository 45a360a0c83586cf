// UsbWireLog: the stretches of wire time, kept in memory and written at exit.
#include "usb_wire_log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace usb_wire_log {
namespace {

// One merged run of wire time of a single kind; a control stretch counts requests in `count`, a
// bulk stretch counts bytes and also sums packets and empty slots.
struct Stretch {
    bool bulk = false;
    Clock::time_point start, end;
    uint64_t count = 0; // requests, or bytes
    uint64_t packets = 0;
    uint64_t emptySlots = 0;
};

struct Log {
    std::mutex lock;
    std::string path;
    std::vector<Stretch> stretches;
};

// Built once, on first use, from the environment variable; the path stays empty when the variable
// is unset.
Log& TheLog() {
    static Log* log = [] {
        auto* l = new Log; // left to the process's end: written by the exit handler
        if (const char* path = std::getenv("QV70_USB_WIRE_LOG"))
            l->path = path;
        return l;
    }();
    return *log;
}

// Nanoseconds since the steady clock's epoch, the form written to the file.
int64_t Ns(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Holds the lock while writing, so a bus thread that is still noting waits instead of changing the
// vector mid-walk; a path that cannot be opened (including an empty one) writes nothing.
void WriteAtExit() {
    Log& log = TheLog();
    std::lock_guard guard(log.lock);
    FILE* out = std::fopen(log.path.c_str(), "w");
    if (!out)
        return;
    for (const Stretch& s : log.stretches) {
        if (s.bulk)
            std::fprintf(out, "bulk %lld %lld %llu %llu %llu\n", (long long)Ns(s.start), (long long)Ns(s.end),
                         (unsigned long long)s.count, (unsigned long long)s.packets,
                         (unsigned long long)s.emptySlots);
        else
            std::fprintf(out, "control %lld %lld %llu\n", (long long)Ns(s.start), (long long)Ns(s.end),
                         (unsigned long long)s.count);
    }
    std::fclose(out);
}

void Note(const Stretch& s) {
    Log& log = TheLog();
    std::lock_guard guard(log.lock);
    // Stretches never shrink, so the exit handler is registered only on the first note.
    if (log.stretches.empty())
        std::atexit(WriteAtExit);
    // A stretch of the same kind as the last one is folded into it: the first start is kept, the
    // end moves to the newest, and the counts add up, so two control notes become one line with
    // count 2.
    if (!log.stretches.empty() && log.stretches.back().bulk == s.bulk) {
        Stretch& last = log.stretches.back();
        last.end = s.end;
        last.count += s.count;
        last.packets += s.packets;
        last.emptySlots += s.emptySlots;
        return;
    }
    log.stretches.push_back(s);
}

} // namespace

bool Enabled() {
    // Read once; later changes to the environment are not seen.
    static const bool enabled = !TheLog().path.empty();
    return enabled;
}

void NoteControl(Clock::time_point start, Clock::time_point end) {
    // Each control note counts one request and no packets or slots.
    Note({false, start, end, 1, 0, 0});
}

void NoteBulk(Clock::time_point start, Clock::time_point end, uint64_t bytes, uint64_t packets,
              uint64_t emptySlots) {
    Note({true, start, end, bytes, packets, emptySlots});
}

} // namespace usb_wire_log
