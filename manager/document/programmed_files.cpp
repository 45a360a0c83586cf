// CQV70manV2Doc::EnterWaveFile, DropWaveFile and DeleteProgrammedFile: wave
// files into and out of a slot of the programming panel and the project
// folder. Enter and a drop share what follows the choice of the file.
#include "document_texts.h"
#include "file_copy.h"
#include "info_file_layout.h"
#include "qv70man_doc.h"
#include "ui_port.h"
#include "wave_validate.h"

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace qv70 {

namespace fs = std::filesystem;

namespace {

// The platform's test opens the file for reading while others may read it
// but not write it; without share modes, whether it opens for reading at all.
bool CanOpenForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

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
    if (slot >= kSlotCount || !HasProjectName())
        return;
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
    if (chosen)
        PutWaveFileIntoSlot(slot, chosen->string());
}

void CQV70manV2Doc::DropWaveFile(int slot, const std::string& path) {
    if (slot < 0 || std::size_t(slot) >= kSlotCount || !HasProjectName())
        return;
    // A project saved before has its information file; otherwise the save
    // makes the folder the file goes to, and without it there is none.
    const std::string infoFile = (fs::path(m_projectFolder) / kInformationFileName).string();
    if (!CanOpenForReading(infoFile) && !SaveInformationFile(true))
        return;
    PutWaveFileIntoSlot(std::size_t(slot), path);
}

bool CQV70manV2Doc::HasProjectName() {
    if (IsUsableProjectName(FirstLine(m_view.ProgrammingPanel().projectName, kMaxNameChars)))
        return true;
    ShowMessage(m_ui, std::string(doc_text::kInputProjectName));
    return false;
}

void CQV70manV2Doc::PutWaveFileIntoSlot(std::size_t slot, std::string path) {
    // From here on the path may name the cleaned copy (same file name).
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
