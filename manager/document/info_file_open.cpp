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
    if (chosen)
        OpenInformationFileAt(*chosen);
}

bool CQV70manV2Doc::OpenInformationFileAt(const std::filesystem::path& path) {
    InformationFileContent content;
    switch (ReadInformationFile(path.string(), InfoFileForm::Pc, content)) {
    case InfoReadStatus::Ok:
        break;
    case InfoReadStatus::CannotOpen:
        ShowFileError(errno, path.string());
        return false;
    case InfoReadStatus::NotAnInformationFile:
        ShowMessage(m_ui, std::string(doc_text::kError));
        return false;
    }

    // The folders follow the file only once it is known to be one: after a
    // rejected file, Save must still write where the panel came from. A bare
    // name from the command line lies in the current directory.
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec);
    const std::string folder = (ec ? path : full).parent_path().string();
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
    return true;
}

} // namespace qv70
