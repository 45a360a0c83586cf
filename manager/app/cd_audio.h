// The CD audio device as the frame asks it: opened shareable, asked whether
// media is present, closed again.
#pragma once

#include <string>

namespace qv70 {

class CdAudioDevice {
public:
    virtual ~CdAudioDevice() = default;
    virtual bool Open() = 0;
    virtual bool MediaPresent() = 0;
    virtual bool Close() = 0;
};

// The system's CD drive (/dev/cdrom unless told otherwise), opened without
// waiting for media.
class SystemCdAudioDevice final : public CdAudioDevice {
public:
    explicit SystemCdAudioDevice(std::string devicePath = "/dev/cdrom") : m_path(std::move(devicePath)) {}
    ~SystemCdAudioDevice() override;

    bool Open() override;
    bool MediaPresent() override;
    bool Close() override;

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace qv70
