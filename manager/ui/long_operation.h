// Marks the time a long operation runs on the user-interface thread (a
// transfer, a format, a tree fill). While one runs, the window messages its
// cancel checks let through must not start a second action: the frame ignores
// menu and toolbar commands and holds device-change work back until it ends.
#pragma once

namespace qv70 {

class LongOperation {
public:
    LongOperation() { ++s_running; }
    ~LongOperation() { --s_running; }
    LongOperation(const LongOperation&) = delete;
    LongOperation& operator=(const LongOperation&) = delete;

    static bool Running() { return s_running > 0; }

private:
    static inline int s_running = 0; // user-interface thread only
};

} // namespace qv70
