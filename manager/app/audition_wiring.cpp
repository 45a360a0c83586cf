/*
 * Lends the view its audition parts and takes them back on destruction: posted work runs queued on
 * a QObject owned here, and icons and player are handed over by pointer. Attaching the frame later
 * adds the tree widget and the sample-folder action.
 */
#include "audition_wiring.h"

#include "disc_mounts.h"
#include "main_frame.h"
#include "qv70man_doc.h"
#include "qv70man_view.h"
#include "sample_tree_widget.h"

#include <QApplication>

namespace qv70 {

AuditionWiring::AuditionWiring(CQV70manV2View& view)
    : m_view(view), m_player([] { QApplication::beep(); }), m_discWatch(kMountTable) {
    m_view.postToSelf = [this](std::function<void()> work) {
        // A queued call runs later in the target's event loop, after the current call returns.
        QMetaObject::invokeMethod(&m_postTarget, std::move(work), Qt::QueuedConnection);
    };
    m_view.SetSampleIcons(&m_icons);
    m_view.SetWavePlayer(&m_player);
}

AuditionWiring::~AuditionWiring() {
    m_view.postToSelf = nullptr;
    m_view.SetSampleIcons(nullptr);
    m_view.SetWavePlayer(nullptr);
}

void AuditionWiring::AttachFrame(CMainFrame& frame, CQV70manV2Doc& document) {
    AttachSampleTreeWidget(*frame.View(), m_view, m_icons);
    frame.SetSelectSampleFolder([&document] { document.SelectSampleFolder(true); });
}

} // namespace qv70
