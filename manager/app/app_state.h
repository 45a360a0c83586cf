// The program-wide state the application object keeps for every part of the
// manager: the test-mode unlock and the delete-incomplete-files setting. Plain
// data, no toolkit: the document and the view read and write it. The unit
// shown, its ID table and its model flag live in the device layer's context.
#pragma once

namespace qv70 {

// Whether a file left incomplete by a failed or cancelled transfer is deleted
// (on the unit after a write, on the PC after a read). From the command line.
inline bool g_deleteIncompleteFiles = true;

struct AppState {
    bool m_testModeUnlocked = false;
};

} // namespace qv70
