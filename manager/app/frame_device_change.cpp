/*
 * Keeps only volume media changes, holds them in m_pending while a long operation runs, and
 * otherwise opens the CD drive to see whether it holds media.
 */
#include "frame_device_change.h"

#include "long_operation.h"
#include "main_frame_rules.h"

namespace qv70 {

bool FrameDeviceChange::OnDeviceChange(const DeviceChange& change) {
    if (DecideDeviceChange(change) == DeviceChangeAction::Ignore)
        return true;
    if (LongOperation::Running()) {
        m_pending = true;
        return true;
    }
    return CheckCdMedia();
}

void FrameDeviceChange::OnIdle() {
    if (!m_pending || LongOperation::Running())
        return;
    m_pending = false;
    CheckCdMedia();
}

bool FrameDeviceChange::CheckCdMedia() {
    if (!m_cd.Open())
        return false;
    const bool media = m_cd.MediaPresent();
    if (!media && m_selectSampleFolder)
        m_selectSampleFolder();
    // The answer is Close's, so a failed close also reports false.
    return m_cd.Close();
}

} // namespace qv70
