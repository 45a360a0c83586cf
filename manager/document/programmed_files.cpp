// CQV70manV2Doc::EnterWaveFile and DeleteProgrammedFile: wave files into and
// out of the selected slot of the programming panel and the project folder.
#include "document_texts.h"
#include "file_copy.h"
#include "qv70man_doc.h"
#include "ui_port.h"
#include "wave_validate.h"

#include <filesystem>
#include <unistd.h>

namespace qv70 {

namespace fs = std::filesystem;

namespace {

bool OtherSlotHasName(const PanelContent& panel, size_t slot, const std::string& name) {
    for (size_t i = 0; i < panel.rows.size(); ++i) {
        if (i != slot && EqualIgnoringCase(panel.rows[i].fileName, name))
            return true;
    }
    return false;
}

} // namespace

void CQV70manV2Doc::DeleteProgrammedFile() {
    const auto slot = static_cast<size_t>(m_view.SelectedSlot());
    if (slot >= kSlotCount)
        return;
    SlotRow& row = m_view.ProgrammingPanel().rows[slot];
    if (IsEmptySlotName(row.fileName)) {
        ShowMessage(m_ui, std::string(doc_text::kFileDoesNotExist));
        return;
    }
    if (!AskYesNo(m_ui, doc_text::Format(doc_text::kDeleteFile, row.fileName)))
        return;
    // Only a plain name inside the project folder is ever deleted; unlink()
    // also takes a read-only file and never a folder. Failures are ignored.
    if (IsPlainFileName(row.fileName))
        (void)::unlink((fs::path(m_projectFolder) / row.fileName).c_str());
    ResetRow(row);
    m_view.RecomputeFreeSpace();
    SaveInformationFile(true);
}

void CQV70manV2Doc::EnterWaveFile() {
    const auto slot = static_cast<size_t>(m_view.SelectedSlot());
    if (slot >= kSlotCount)
        return;
    if (!IsUsableProjectName(FirstLine(m_view.ProgrammingPanel().projectName, kMaxNameChars))) {
        ShowMessage(m_ui, std::string(doc_text::kInputProjectName));
        return;
    }
    // Without a saved project there is no folder to put the file in.
    if (!SaveInformationFile(true))
        return;

    std::string startFolder = m_projectFolder;
    if (m_findSampleFolder) {
        if (auto sample = m_findSampleFolder())
            startFolder = *sample;
    }
    const auto chosen = m_ui.OpenFile({.defaultExt = std::string(doc_text::kWaveExt),
                                       .fileName = std::string(doc_text::kWavePattern),
                                       .filter = std::string(doc_text::kWaveFilter),
                                       .startFolder = startFolder});
    if (!chosen)
        return;
    // From here on the path may name the cleaned copy (same file name).
    std::string path = chosen->string();
    if (!ValidateWaveFile(path, m_workingFolder)) {
        ShowMessage(m_ui, std::string(doc_text::kInvalidFile));
        return;
    }
    const std::string name = fs::path(path).filename().string();
    if (!AskYesNo(m_ui, doc_text::Format(doc_text::kSaveFile, name), MessageIcon::Question))
        return;

    PanelContent& panel = m_view.ProgrammingPanel();
    if (OtherSlotHasName(panel, slot, name)) {
        ShowMessage(m_ui, std::string(doc_text::kFilesDuplicated), MessageIcon::Stop);
        return;
    }
    const std::string target = (fs::path(m_projectFolder) / name).string();
    if (!CopyFileReplacing(path, target)) {
        ShowMessage(m_ui, std::string(doc_text::kFailedToWriteData), MessageIcon::Stop);
        return;
    }
    const std::uint32_t bytes = GetFileSizeBytes(target);
    SlotRow& row = panel.rows[slot];
    row.size = std::to_string(KilobytesFromBytes(bytes));
    row.time = std::to_string(SecondsFromBytes(bytes));
    row.fileName = name;
    m_view.RecomputeFreeSpace();
}

} // namespace qv70
