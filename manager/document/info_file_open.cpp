// CQV70manV2Doc::OpenInformationFile: a project's "QV70.CSV" into the
// programming panel.
#include "document_texts.h"
#include "info_file_layout.h"
#include "info_file_reader.h"
#include "qv70man_doc.h"
#include "ui_port.h"

#include <cerrno>
#include <filesystem>

namespace qv70 {

namespace fs = std::filesystem;

void CQV70manV2Doc::OpenInformationFile() {
    const auto chosen = m_ui.OpenFile({.defaultExt = std::string(doc_text::kInfoFileExt),
                                       .fileName = std::string(kInformationFileName),
                                       .filter = std::string(doc_text::kInfoFileFilter),
                                       .startFolder = m_projectFolder,
                                       .hideReadOnly = true,
                                       .overwritePrompt = true});
    if (!chosen)
        return;

    InformationFileContent content;
    switch (ReadInformationFile(chosen->string(), InfoFileForm::Pc, content)) {
    case InfoReadStatus::Ok:
        break;
    case InfoReadStatus::CannotOpen:
        ShowFileError(errno, chosen->string());
        return;
    case InfoReadStatus::NotAnInformationFile:
        ShowMessage(m_ui, std::string(doc_text::kError));
        return;
    }

    // The folders follow the file only once it is known to be one: after a
    // rejected file, Save must still write where the panel came from.
    const std::string folder = chosen->parent_path().string();
    ChangeProjectFolder(folder);
    m_previousProjectFolder = folder;
    m_infoFilePath = (fs::path(folder) / kInformationFileName).string();

    ApplyToProgrammingPanel(content, m_view.ProgrammingPanel());
    if (IsKnownModel(content.model))
        m_view.ApplyProgrammingModel(content.model);

    // Every complete open decides the unlock; the button, once shown, stays.
    m_testModeUnlocked = m_view.ProgrammingPanel().projectName == doc_text::kTestModeProject;
    if (m_testModeUnlocked)
        m_view.ShowTestModeButton();

    m_view.RecomputeFreeSpace();
    m_view.UpdateAllViews();
}

} // namespace qv70
