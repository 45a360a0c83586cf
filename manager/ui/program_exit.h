// Set once the program has decided to end (the frame closed, the session
// ends). Loops that pump messages on the user-interface thread stop pumping
// then, so the quit reaches the main loop instead of being eaten.
#pragma once

namespace qv70 {

class ProgramExit {
public:
    static void Request() { s_requested = true; }
    static bool Requested() { return s_requested; }
    static void ResetForTests() { s_requested = false; }

private:
    static inline bool s_requested = false;
};

} // namespace qv70
