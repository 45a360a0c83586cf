// The document's commands, its folder members, panel reset and the unit
// file reader. Saving, opening and the programmed wave files have files of
// their own.
#include "qv70man_doc.h"

#include "document_texts.h"
#include "file_error_message.h"
#include "info_file_reader.h"
#include "ui_port.h"

#include <unistd.h>

namespace qv70 {

CQV70manV2Doc::CQV70manV2Doc(UiPort& ui, DocumentView& view, WorkingFolder& workingFolder,
                             bool& testModeUnlocked, std::string projectRoot)
    : m_ui(ui), m_view(view), m_workingFolder(workingFolder), m_testModeUnlocked(testModeUnlocked),
      m_projectRoot(std::move(projectRoot)) {}

bool CQV70manV2Doc::OnNewDocument() {
    const bool prepared = PrepareProjectRoot(m_projectRoot);
    ChangeProjectFolder(m_projectRoot);
    return prepared;
}

void CQV70manV2Doc::OnFileNew() {
    ResetPanel(Panel::Programming);
    m_previousProjectFolder.clear();
}

void CQV70manV2Doc::OnNewCommand() {
    ResetPanel(Panel::Programming);
}

void CQV70manV2Doc::OnFileOpen() {
    OpenInformationFile();
    m_view.UpdateAllViews();
}

bool CQV70manV2Doc::OnFileSave() {
    return SaveInformationFile(m_view.ProgrammingPanel().projectName.empty() || m_infoFilePath.empty());
}

bool CQV70manV2Doc::OnFileSaveAs() {
    return SaveInformationFile(true);
}

void CQV70manV2Doc::ResetPanel(Panel which) {
    PanelContent& panel = which == Panel::Programming ? m_view.ProgrammingPanel() : m_view.UnitPanel();
    ResetPanelTexts(panel);
    if (which == Panel::Programming)
        m_infoFilePath.clear();
    m_view.UpdateAllViews();
}

void CQV70manV2Doc::ChangeProjectFolder(const std::string& folder) {
    m_projectFolder = folder;
    // Relative paths in dialogs and file names follow the project; a folder
    // that cannot be entered leaves the current directory where it was.
    (void)::chdir(folder.c_str());
}

void CQV70manV2Doc::ShowFileError(int errorNumber, const std::string& path) {
    ShowMessage(m_ui, FileErrorMessage(errorNumber, path), MessageIcon::Warning);
}

std::array<std::string, kSlotCount> CQV70manV2Doc::ProgrammedFileNames() {
    std::array<std::string, kSlotCount> names;
    const PanelContent& panel = m_view.ProgrammingPanel();
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = panel.rows[i].fileName;
    return names;
}

} // namespace qv70
