// What the main frame does when a device arrives or goes: when a volume's
// media changed and the CD drive now holds none, the user is asked for a
// sample folder for the audition tree. A change that arrives while a long
// operation runs (its cancel checks let messages through) waits for the next
// idle pass instead of opening a dialog in the middle of the operation.
#pragma once

#include "cd_audio.h"
#include "device_change.h"

#include <functional>

namespace qv70 {

class FrameDeviceChange {
public:
    FrameDeviceChange(CdAudioDevice& cd, std::function<void()> selectSampleFolder)
        : m_cd(cd), m_selectSampleFolder(std::move(selectSampleFolder)) {}

    // The answer to the broadcast: false only when the CD device could not
    // be opened.
    bool OnDeviceChange(const DeviceChange& change);
    // Runs a check held back during a long operation.
    void OnIdle();
    bool CheckPending() const { return m_pending; }

private:
    bool CheckCdMedia();

    CdAudioDevice& m_cd;
    std::function<void()> m_selectSampleFolder;
    bool m_pending = false;
};

} // namespace qv70
