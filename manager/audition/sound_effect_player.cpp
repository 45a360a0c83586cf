#include "sound_effect_player.h"

#include <QFileInfo>
#include <QUrl>

namespace qv70 {

SoundEffectPlayer::SoundEffectPlayer(std::function<void()> beep) : m_beep(std::move(beep)) {
    QObject::connect(&m_effect, &QSoundEffect::statusChanged, &m_effect, [this] { OnStatusChanged(); });
}

SoundEffectPlayer::~SoundEffectPlayer() {
    m_effect.stop();
}

void SoundEffectPlayer::Play(const std::string& path) {
    m_effect.stop();
    const QString file = QString::fromStdString(path);
    if (!QFileInfo(file).isFile()) {
        m_beep();
        return;
    }
    const QUrl source = QUrl::fromLocalFile(file);
    if (m_effect.source() == source && m_effect.status() == QSoundEffect::Error) {
        // The effect does not load the same source again: it stays unplayable.
        m_beep();
        return;
    }
    // Loading is asynchronous; play() starts the sound once it is loaded.
    m_effect.setSource(source);
    m_effect.play();
}

void SoundEffectPlayer::Stop() {
    m_effect.stop();
}

void SoundEffectPlayer::OnStatusChanged() {
    if (m_effect.status() == QSoundEffect::Error && m_beep)
        m_beep();
}

} // namespace qv70
