// The audition group: the sample-data tree, its fill, and listening to a
// wave file on the PC.
#include "qv70man_view.h"

#include "qv70man_doc.h"
#include "sample_tree_fill.h"
#include "ui_port.h"
#include "view_texts.h"

#include <algorithm>
#include <cctype>

namespace qv70 {

namespace {

using namespace mainform;

// The folder the supplied disc keeps its sample files in.
constexpr const char kSampleDataFolder[] = "English/Sample data";
// Kept in upper case: the test upper-cases only the path's characters before comparing.
constexpr std::string_view kWaveSuffix = ".WAV";

// Only the extension test ignores case; the path keeps its own.
bool EndsInWaveSuffix(const std::string& path) {
    // A path shorter than the suffix cannot end in it, and this check also keeps the reverse walk
    // inside the path.
    if (path.size() < kWaveSuffix.size())
        return false;
    // Walks both strings from the end: "song.wav" compares V with v, A with a, W with w and then
    // the dots, and so matches.
    return std::equal(kWaveSuffix.rbegin(), kWaveSuffix.rend(), path.rbegin(), [](char suffix, char c) {
        return suffix == std::toupper(static_cast<unsigned char>(c));
    });
}

// Gives nothing when no disc is found; otherwise the disc root joined with the sample folder.
std::optional<std::string> FindSampleDataFolder() {
    const std::string disc = CQVUsb::FindSampleDisc();
    if (disc.empty())
        return std::nullopt;
    return JoinSamplePath(disc, kSampleDataFolder);
}

} // namespace

// A null document is stored without a finder; a real one is given the disc lookup for its
// sample-folder choice.
void CQV70manV2View::SetDocument(CQV70manV2Doc* document) {
    m_document = document;
    if (m_document)
        m_document->SetSampleFolderFinder(FindSampleDataFolder);
}

void CQV70manV2View::ConnectAuditionHandlers() {
    On(kSelectFolder, FormEvent::Clicked, [this] {
        if (m_document)
            m_document->SelectSampleFolder(true);
    });
    On(kStartAudition, FormEvent::Clicked, [this] { OnStartAudition(); });
    On(kStopAudition, FormEvent::Clicked, [this] { OnStopAudition(); });
}

void CQV70manV2View::RequestSampleTreeFill() {
    // Runs the fill later through the view's own queue; without a poster nothing happens.
    if (postToSelf)
        postToSelf([this] { FillSampleTree(); });
}

void CQV70manV2View::FillSampleTree() {
    // A request that comes in during a fill only sets the flag; this can happen because the
    // progress window pumps messages. The loop below then starts over, so the last request gets a
    // complete fill.
    if (m_sampleFillRunning) {
        m_sampleRefillAsked = true;
        return;
    }
    if (!m_document || !m_unit.ui)
        return;
    m_sampleFillRunning = true;
    do {
        m_sampleRefillAsked = false;
        FillSampleTreeOnce();
    } while (m_sampleRefillAsked);
    m_sampleFillRunning = false;
}

void CQV70manV2View::FillSampleTreeOnce() {
    const std::unique_ptr<MessageWindow> window = m_unit.ui->CreateMessageWindow(this);
    window->Show(std::string(view_text::kSearchingSampleData));
    const std::string root = m_document->GetSampleRoot();
    // Cleared before the tree is rebuilt, as the old item number may not name the same item
    // afterwards.
    m_selectedSampleItem = SampleTree::kNoItem;
    // Returning false stops the fill, either because a new fill was asked for or because the user
    // closed the window.
    SampleTreeFill fill(m_sampleTree, *m_sampleLister, *m_sampleIcons, [this, &window] {
        window->PumpMessages();
        return !m_sampleRefillAsked && !window->ClosedByUser();
    });
    fill.Fill(root);
    window->Show("");
}

void CQV70manV2View::SelectSampleItem(int item) {
    m_selectedSampleItem = m_sampleTree.Contains(item) ? item : SampleTree::kNoItem;
}

void CQV70manV2View::DoubleClickSampleItem(int item) {
    if (!m_sampleTree.Contains(item) || m_sampleTree.Look() != SampleTreeLook::Folders || !m_wavePlayer)
        return;
    const std::string path = m_sampleTree.ItemPath(item);
    if (EndsInWaveSuffix(path))
        m_wavePlayer->Play(path);
}

// Any item is given to the player: a folder or a file it cannot play gives
// the platform's default sound.
void CQV70manV2View::OnStartAudition() {
    if (!m_sampleTree.Contains(m_selectedSampleItem) || m_sampleTree.Look() != SampleTreeLook::Folders ||
        !m_wavePlayer)
        return;
    m_wavePlayer->Play(m_sampleTree.ItemPath(m_selectedSampleItem));
}

void CQV70manV2View::OnStopAudition() {
    if (m_wavePlayer)
        m_wavePlayer->Stop();
}

} // namespace qv70
