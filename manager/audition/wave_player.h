// WavePlayer: the PC's sound as the audition uses it. One sound at a time,
// played without waiting for it: a new Play replaces the sound still playing.
// What cannot be played (a folder, a missing file, a file the sound system
// does not take) gives the platform's short default sound instead.
#pragma once

#include <string>

namespace qv70 {

class WavePlayer {
public:
    virtual ~WavePlayer() = default;
    virtual void Play(const std::string& path) = 0;
    // Ends any sound the program is playing.
    virtual void Stop() = 0;
};

} // namespace qv70
