// The audition group's Qt parts, made with the main frame: the tree widget
// over the form's placeholder, the system's file icons, the sound player, the
// view's posted calls, the disc watch, and the frame's sample-folder choice
// after a disc went.
#pragma once

#include "disc_mount_watch.h"
#include "qt_sample_icons.h"
#include "sound_effect_player.h"

#include <QObject>

namespace qv70 {

class CMainFrame;
class CQV70manV2Doc;
class CQV70manV2View;

class AuditionWiring {
public:
    // Before the frame exists: the view's posts (its first fill is posted
    // while the frame opens the form) and where its items come from.
    explicit AuditionWiring(CQV70manV2View& view);
    ~AuditionWiring();
    AuditionWiring(const AuditionWiring&) = delete;
    AuditionWiring& operator=(const AuditionWiring&) = delete;

    // Once the frame shows the form.
    void AttachFrame(CMainFrame& frame, CQV70manV2Doc& document);

    SoundEffectPlayer& Player() { return m_player; }

private:
    CQV70manV2View& m_view;
    // Calls posted to the view die with it.
    QObject m_postTarget;
    QtSampleIcons m_icons;
    SoundEffectPlayer m_player;
    DiscMountWatch m_discWatch;
};

} // namespace qv70
