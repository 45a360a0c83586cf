// CQV70manV2Doc::SaveInformationFile: the programming panel into the
// project folder's "QV70.CSV" (PC form), carrying the panel's wave files
// along when the project moves to another folder.
#include "document_texts.h"
#include "info_file_layout.h"
#include "info_file_writer.h"
#include "qv70man_doc.h"
#include "replace_file.h"
#include "ui_port.h"

#include <cerrno>
#include <filesystem>

namespace qv70 {

namespace fs = std::filesystem;

namespace {

// Folder and stored name are the same text: the first line of the edit
// control, cut to the field's 128 characters.
std::string ProjectNameOf(const PanelContent& panel) {
    return FirstLine(panel.projectName, kMaxNameChars);
}

} // namespace

std::optional<std::string> CQV70manV2Doc::ChooseSaveFolder() {
    const std::string name = ProjectNameOf(m_view.ProgrammingPanel());
    if (!IsUsableProjectName(name)) {
        ShowMessage(m_ui, std::string(doc_text::kInputProjectName));
        return std::nullopt;
    }
    const auto chosen = m_ui.SaveFile({.title = std::string(doc_text::kSaveDialogTitle),
                                       .defaultExt = std::string(doc_text::kInfoFileExt),
                                       .fileName = std::string(kInformationFileName),
                                       .filter = std::string(doc_text::kInfoFileFilter),
                                       .startFolder = m_projectFolder,
                                       .hideReadOnly = true,
                                       .overwritePrompt = true});
    if (!chosen)
        return std::nullopt;

    fs::path folder = chosen->parent_path();
    if (!EqualIgnoringCase(LastComponent(folder.string()), name)) {
        if (!AskYesNo(m_ui, std::string(doc_text::kCreateProjectFile), MessageIcon::Question))
            return std::nullopt;
        folder /= name;
        std::error_code ec;
        fs::create_directory(folder, ec);
        if (!fs::is_directory(folder)) {
            ShowFileError(ec ? ec.value() : ENOTDIR, folder.string());
            return std::nullopt;
        }
    }
    // The dialog asked about the file it showed; a project's file in the
    // sub-folder is another file and must not be replaced unasked.
    const fs::path target = folder / kInformationFileName;
    std::error_code ec;
    if (target.lexically_normal() != chosen->lexically_normal() && fs::exists(target, ec) &&
        !AskYesNo(m_ui, doc_text::Format(doc_text::kReplaceExisting, target.string()), MessageIcon::Warning))
        return std::nullopt;
    return folder.string();
}

bool CQV70manV2Doc::CarryWavesIntoProjectFolder() {
    if (m_previousProjectFolder.empty() || IsSameFolder(m_previousProjectFolder, m_projectFolder))
        return true;
    return CopyProjectWaves(ProgrammedFileNames(), m_previousProjectFolder, m_projectFolder);
}

bool CQV70manV2Doc::SaveInformationFile(bool prompt) {
    if (prompt) {
        const auto folder = ChooseSaveFolder();
        if (!folder)
            return false;
        ChangeProjectFolder(*folder);
    }
    const std::string target = (fs::path(m_projectFolder) / kInformationFileName).string();
    m_infoFilePath = target;
    // Written whole beside the old file, then put in its place: a full disk
    // never leaves the project without its information file.
    if (!ReplaceFileContents(target, BuildPcInformationText(m_view.ProgrammingPanel()))) {
        ShowFileError(errno, target);
        return false;
    }
    const bool carried = CarryWavesIntoProjectFolder();
    m_previousProjectFolder = m_projectFolder;
    if (!carried)
        ShowMessage(m_ui, std::string(doc_text::kFailedToWriteData), MessageIcon::Stop);
    else if (prompt)
        ShowMessage(m_ui, std::string(doc_text::kFileSaved));
    return true;
}

} // namespace qv70
