// SoundEffectPlayer: WavePlayer on Qt Multimedia's QSoundEffect, which plays
// PCM wave files on the event loop through the system's sound server. One
// effect object, so a new sound replaces the old; a file that cannot be
// played gives the beep it was made with (QApplication::beep in the program).
#pragma once

#include "wave_player.h"

#include <QSoundEffect>

#include <functional>

namespace qv70 {

class SoundEffectPlayer final : public WavePlayer {
public:
    explicit SoundEffectPlayer(std::function<void()> beep);
    ~SoundEffectPlayer() override;

    void Play(const std::string& path) override;
    void Stop() override;

    bool IsPlaying() const { return m_effect.isPlaying(); }
    const QSoundEffect& Effect() const { return m_effect; }

private:
    void OnStatusChanged();

    QSoundEffect m_effect;
    std::function<void()> m_beep;
};

} // namespace qv70
