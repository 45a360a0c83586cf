// CQV70manV2Doc: the manager's single document. It owns the project folders
// and the operations that write, read and clear the programming panel's
// information file, and puts wave files into the project. The panels live
// in the main view (DocumentView); everything said to or asked of the user
// goes through UiPort.
//
// Runs on the manager's one thread.
#pragma once

#include "document_view.h"
#include "project_folders.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qv70 {

class UiPort;
class WorkingFolder;

class CQV70manV2Doc {
public:
    enum class Panel { Programming, Unit };

    // `testModeUnlocked` is the application's m_testModeUnlocked.
    CQV70manV2Doc(UiPort& ui, DocumentView& view, WorkingFolder& workingFolder, bool& testModeUnlocked,
                  std::string projectRoot = DefaultProjectRoot());

    // --- commands ---
    // New document: the project root is created when missing and becomes
    // m_projectFolder (and the current directory). False when it cannot be made.
    bool OnNewDocument();
    void OnFileNew();    // File New: programming panel reset, previous folder forgotten
    void OnNewCommand(); // the framework's New (Ctrl+N): programming panel reset
    void OnFileOpen();
    bool OnFileSave(); // prompts when there is no project name or no file yet
    bool OnFileSaveAs();
    // Every edit of the programming panel's project name: the next Save asks.
    void OnProjectNameEdited() { m_infoFilePath.clear(); }

    // --- operations ---
    // True when the information file was written.
    bool SaveInformationFile(bool prompt);
    void OpenInformationFile();
    // The open without its dialog (the project named on the command line);
    // false when `path` is no readable information file.
    bool OpenInformationFileAt(const std::filesystem::path& path);
    void ResetPanel(Panel which);
    void DeleteProgrammedFile();
    void EnterWaveFile();
    // A file dropped on row `slot` of the programming panel: into the project
    // as Enter takes a chosen file, the information file saved first only
    // when the project folder has none.
    void DropWaveFile(int slot, const std::string& path);
    // The current directory back at the project folder, where the file
    // dialogs of other windows may have moved it.
    void RestoreCurrentDirectory() { ChangeProjectFolder(m_projectFolder); }

    // Where EnterWaveFile's dialog starts when the sample-data disc is found
    // ("English/Sample data" on it); none: the project folder.
    void SetSampleFolderFinder(std::function<std::optional<std::string>()> finder) {
        m_findSampleFolder = std::move(finder);
    }
    // The audition tree's root: the sample-data folder of the disc the first
    // time it is needed, else "(No Disk)"; then what was chosen since.
    std::string GetSampleRoot();
    // With `ask`, the folder browser chooses the root (cancelled: "(No
    // Disk)"); in every case the view is asked to fill the tree again.
    void SelectSampleFolder(bool ask);

    // --- members ---
    DocumentView& View() { return m_view; }
    const std::string& InfoFilePath() const { return m_infoFilePath; }
    const std::string& ProjectFolder() const { return m_projectFolder; }
    const std::string& PreviousProjectFolder() const { return m_previousProjectFolder; }
    const std::string& ProjectRoot() const { return m_projectRoot; }
    const std::string& SampleRoot() const { return m_sampleRoot; }
    void SetSampleRoot(std::string root) { m_sampleRoot = std::move(root); }
    int MediaKind() const { return m_mediaKind; }
    void SetMediaKind(int kind) { m_mediaKind = kind; }

private:
    // The folder a prompted save writes into, after the name check, the save
    // dialog and the questions; nothing when the save ends there.
    std::optional<std::string> ChooseSaveFolder();
    // Carries the panel's wave files from the previous folder; false when a
    // real file could not be carried.
    bool CarryWavesIntoProjectFolder();
    void ChangeProjectFolder(const std::string& folder);
    void ShowFileError(int errorNumber, const std::string& path);
    std::array<std::string, kSlotCount> ProgrammedFileNames();
    // "Input project name." when the programming panel names no project.
    bool HasProjectName();
    // Enter after the choice of the file: the wave rule, "Save file '%s'?",
    // the names of the other rows, the copy into the project folder and the
    // row's size and time.
    void PutWaveFileIntoSlot(std::size_t slot, std::string path);

    UiPort& m_ui;
    DocumentView& m_view;
    WorkingFolder& m_workingFolder;
    bool& m_testModeUnlocked;
    std::function<std::optional<std::string>()> m_findSampleFolder;

    std::string m_projectRoot;
    std::string m_infoFilePath;
    std::string m_sampleRoot;
    std::string m_projectFolder;
    std::string m_previousProjectFolder;
    int m_mediaKind = 0;
};

} // namespace qv70
