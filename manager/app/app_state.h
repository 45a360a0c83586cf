// The program-wide state the application object keeps for every part of the
// manager: the unit currently shown, the test-mode unlock, the unit IDs found,
// the delete-incomplete-files setting and the working folder. Plain data, no
// toolkit: the device layer and the forms read and write it.
#pragma once

#include "working_folder.h"

#include <array>

namespace qv70 {

inline constexpr int kMaxDeviceIndex = 16;

// Whether a file left incomplete by a failed or cancelled transfer is deleted
// (on the unit after a write, on the PC after a read). From the command line.
inline bool g_deleteIncompleteFiles = true;

struct AppState {
    int m_deviceIndex = 0;
    bool m_testModeUnlocked = false;
    std::array<int, kMaxDeviceIndex + 1> m_unitIds = MakeNoUnitIds();
    bool m_unitIsQv70A = false;

    static constexpr std::array<int, kMaxDeviceIndex + 1> MakeNoUnitIds() {
        std::array<int, kMaxDeviceIndex + 1> ids{};
        ids.fill(-1);
        return ids;
    }
};

} // namespace qv70
