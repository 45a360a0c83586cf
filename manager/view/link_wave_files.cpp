// The programming panel's "Link wave files": the file link dialog, waited
// for until it closes.
#include "qv70man_view.h"

#include "qv70man_doc.h"
#include "ui_port.h"

namespace qv70 {

void CQV70manV2View::OnLinkWaveFiles() {
    if (m_unit.ui == nullptr || m_unit.workingFolder == nullptr)
        return;
    CChainWave dialog(*m_unit.ui, *m_unit.workingFolder, m_linkPaths, ProjectFolder());
    m_unit.ui->ShowForm(dialog, FormMode::ModelessUntilClosed, this);
    // Its file dialogs may have moved the current directory.
    if (m_document)
        m_document->RestoreCurrentDirectory();
}

} // namespace qv70
