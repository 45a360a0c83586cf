/*
 * Wraps a Linux CD drive's file descriptor: Open and Close do nothing when already done, and media
 * presence comes from the CDROM_DRIVE_STATUS ioctl.
 */
#include "cd_audio.h"

#include <climits>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qv70 {

SystemCdAudioDevice::~SystemCdAudioDevice() {
    Close();
}

bool SystemCdAudioDevice::Open() {
    if (m_fd >= 0)
        return true;
    // O_NONBLOCK lets the drive open with no disc inserted.
    m_fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return m_fd >= 0;
}

bool SystemCdAudioDevice::MediaPresent() {
    return m_fd >= 0 && ::ioctl(m_fd, CDROM_DRIVE_STATUS, CDSL_CURRENT) == CDS_DISC_OK;
}

bool SystemCdAudioDevice::Close() {
    if (m_fd < 0)
        return true;
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    return closed;
}

} // namespace qv70
