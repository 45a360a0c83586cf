/*
 * Builds the file link dialog from a placement table and wires its handlers. Browse and drop each
 * write a source path to that source's read-only field and, through a member pointer, to the
 * opener's LinkWavePaths. Start asks for a .WAV destination and confirms it. It then joins the two
 * kept paths into it under a wait cursor and shows the result in the created-file field.
 */
#include "chain_wave.h"

#include "device_texts.h"
#include "document_texts.h"
#include "long_operation.h"
#include "ui_port.h"
#include "view_texts.h"
#include "wave_validate.h"
#include "wave_write.h"

#include <filesystem>
#include <strings.h>
#include <utility>

namespace qv70 {

namespace fs = std::filesystem;

namespace {

using Id = CChainWave::ControlId;

struct Placement {
    int id;
    ControlKind kind;
    DialogRect rect;
    std::string_view text;
};

const Placement kControls[] = {
    {Id::kFirstLabel, ControlKind::Static, {7, 7, 60, 8}, view_text::kLinkFirstFile},
    {Id::kFirstFile, ControlKind::Edit, {7, 17, 180, 12}, ""},
    {Id::kBrowseFirst, ControlKind::Button, {195, 16, 50, 14}, view_text::kLinkBrowse},
    {Id::kSecondLabel, ControlKind::Static, {7, 33, 60, 8}, view_text::kLinkSecondFile},
    {Id::kSecondFile, ControlKind::Edit, {7, 43, 180, 12}, ""},
    {Id::kBrowseSecond, ControlKind::Button, {195, 42, 50, 14}, view_text::kLinkBrowse},
    {Id::kCreatedLabel, ControlKind::Static, {7, 59, 60, 8}, view_text::kLinkCreatedFile},
    {Id::kCreatedFile, ControlKind::Edit, {7, 69, 180, 12}, ""},
    {Id::kStart, ControlKind::Button, {67, 86, 50, 14}, view_text::kLinkStart},
    {Id::kEnd, ControlKind::Button, {137, 86, 50, 14}, view_text::kLinkEnd},
};

// The file dialogs' shared settings: "*.WAV" offered, ".WAV" added.
FileDialogRequest WaveFileRequest() {
    return {.defaultExt = std::string(doc_text::kWaveExt),
            .fileName = std::string(doc_text::kWavePattern),
            .filter = std::string(doc_text::kWaveFilter)};
}

// Ignores case, so "b.wav" passes; a name without an extension yields an empty extension and
// fails.
bool HasWaveExtension(const fs::path& path) {
    return strcasecmp(path.extension().c_str(), ".WAV") == 0;
}

} // namespace

CChainWave::CChainWave(UiPort& ui, WorkingFolder& workingFolder, LinkWavePaths& paths,
                       std::string projectFolder)
    : Form(std::string(view_text::kLinkTitle), kTemplateSize), m_ui(ui), m_workingFolder(workingFolder),
      m_paths(paths), m_projectFolder(std::move(projectFolder)) {
    for (const Placement& p : kControls) {
        Control c{.id = p.id, .kind = p.kind, .rect = p.rect, .text = std::string(p.text)};
        // The source fields show what was picked or dropped; a typed path
        // would not be the one Start links.
        c.readOnly = p.kind == ControlKind::Edit;
        // Only the two source fields take drops; the created-file field just shows the result.
        c.acceptsFiles = p.id == kFirstFile || p.id == kSecondFile;
        Controls().Add(std::move(c));
    }
    // Static, so the pointers that the drop handlers capture stay valid for the dialog's whole
    // life.
    static constexpr Source kFirst{kFirstFile, &LinkWavePaths::first};
    static constexpr Source kSecond{kSecondFile, &LinkWavePaths::second};
    On(kBrowseFirst, FormEvent::Clicked, [this] { OnBrowse(kFirst); });
    On(kBrowseSecond, FormEvent::Clicked, [this] { OnBrowse(kSecond); });
    for (const Source* source : {&kFirst, &kSecond})
        OnDrop(source->field, [this, source](const auto& dropped) { OnSourceDropped(*source, dropped); });
    On(kStart, FormEvent::Clicked, [this] { OnStart(); });
    On(kEnd, FormEvent::Clicked, [this] { OnEnd(); });
}

bool CChainWave::DropsAllowed() const {
    return !LongOperation::Running();
}

void CChainWave::OnBrowse(const Source& source) {
    const auto chosen = m_ui.OpenFile(WaveFileRequest()); // from the current directory
    if (!chosen)
        return;
    // The check may replace this copy with a cleaned file in the working folder. The field shows
    // that file, while the kept path stays the user's own.
    std::string checked = chosen->string();
    // An invalid file leaves both the field and the kept path as they were.
    if (!ValidateWaveFile(checked, m_workingFolder)) {
        ShowMessage(m_ui, std::string(doc_text::kInvalidFile));
        return;
    }
    Controls().SetText(source.field, checked); // a cleaned copy shows as such
    m_paths.*source.path = chosen->string();
}

// Taken as dropped: the link checks both files when it runs.
void CChainWave::OnSourceDropped(const Source& source, const std::vector<std::string>& paths) {
    // Needs at least one path, since front() is read; any further paths are ignored.
    Controls().SetText(source.field, paths.front());
    m_paths.*source.path = paths.front();
}

void CChainWave::OnStart() {
    FileDialogRequest request = WaveFileRequest();
    // Unlike Browse, this opens in the project folder and asks before overwriting.
    request.startFolder = m_projectFolder;
    request.overwritePrompt = true;
    const auto chosen = m_ui.SaveFile(request);
    if (!chosen)
        return;
    // A typed name with another extension is refused here, before any writing.
    if (!HasWaveExtension(*chosen)) {
        ShowMessage(m_ui, std::string(doc_text::kInvalidFile));
        return;
    }
    const std::string name = chosen->filename().string();
    // Anything but Yes, Cancel included, abandons the write.
    if (AskYesNoCancel(m_ui, doc_text::Format(device_text::kWriteFile, name)) != Answer::Yes)
        return;
    bool linked = false;
    {
        WaitCursor wait(m_ui);
        // Refuses a destination that is one of the sources before touching it.
        linked = LinkWaveFiles(m_paths.first, m_paths.second, chosen->string(), m_workingFolder);
    }
    if (!linked) {
        ShowMessage(m_ui, std::string(view_text::kFailedToLinkFiles), MessageIcon::Stop);
        return;
    }
    // Only a successful link fills the created-file field.
    Controls().SetText(kCreatedFile, chosen->string());
    ShowMessage(m_ui, std::string(doc_text::kFileSaved));
}

} // namespace qv70
