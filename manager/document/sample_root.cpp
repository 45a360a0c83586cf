// The root folder of the audition tree: the sample-data folder of the
// supplied disc, or a folder the user chose.
#include "document_texts.h"
#include "qv70man_doc.h"
#include "ui_port.h"

namespace qv70 {

namespace {

// A chosen folder as the tree's root item shows it: no trailing "/" but for "/".
std::string NormalizedSampleRoot(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

std::string CQV70manV2Doc::GetSampleRoot() {
    if (m_sampleRoot.empty()) {
        std::optional<std::string> found;
        if (m_findSampleFolder) {
            WaitCursor wait(m_ui);
            found = m_findSampleFolder();
        }
        m_sampleRoot = found ? *found : std::string(doc_text::kNoDisk);
    }
    return m_sampleRoot;
}

void CQV70manV2Doc::SelectSampleFolder(bool ask) {
    if (ask) {
        FolderRequest request{.title = std::string(doc_text::kSelectFolderTitle)};
        if (!m_sampleRoot.empty() && m_sampleRoot != doc_text::kNoDisk)
            request.startFolder = m_sampleRoot;
        const auto chosen = m_ui.BrowseFolder(request);
        m_sampleRoot = chosen ? NormalizedSampleRoot(chosen->string()) : std::string(doc_text::kNoDisk);
    }
    m_view.RequestSampleTreeFill();
}

} // namespace qv70
