// CQV70manV2View: the main form that fills the frame (template 101). Its
// left half, the unit panel, shows and drives the unit of the current device
// index; its right half, the programming panel, holds the project on the PC;
// a tab strip across the top has one tab per unit found.
//
// The unit panel's content is the device layer's UnitContext (the operations
// of CQVUsb fill it); the view moves it into the controls. Runs on the
// manager's one thread.
#pragma once

#include "chain_wave.h"
#include "cqvusb.h"
#include "document_view.h"
#include "form.h"
#include "icon_cache.h"
#include "main_form_ids.h"
#include "sample_lister.h"
#include "sample_tree.h"
#include "wave_player.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv70 {

class CQV70manV2Doc;
class UiPort;

// One tab of the unit strip.
struct UnitTab {
    std::string label;
    DWORD deviceIndex = 0;
    bool operator==(const UnitTab&) const = default;
};

// The remaining capacity that does not fit.
inline constexpr std::uint32_t kInsufficientCapacity = 0xFFFFFFFF;
// Room a project may fill on a card of each size class.
inline constexpr std::uint32_t kDefaultCapacity16 = 0xFDC000;
inline constexpr std::uint32_t kDefaultCapacity32 = 0x1FDC000;
inline constexpr std::uint32_t kSmallAllocationUnit = 0x4000;
inline constexpr std::uint32_t kLargeAllocationUnit = 0x20000;

// The label of tab descriptor `unitId`: "QV-70A-" and the id plus one.
std::string UnitTabLabel(int unitId);

class CQV70manV2View : public Form, public DocumentView {
public:
    static constexpr DialogSize kTemplateSize{506, 329};

    // `unit` is the context the device operations are bound to;
    // `testModeUnlocked` the application's unlock flag.
    CQV70manV2View(UnitContext& unit, const bool& testModeUnlocked);

    // The document, once it exists (it is made after the view). Its
    // sample-data disc search is the device layer's.
    void SetDocument(CQV70manV2Doc* document);
    // What the buttons of later parts open; unset: nothing.
    std::function<void()> openTestMode;
    std::function<void()> openMediaEditor;

    // --- view operations ---
    void ConnectUnits();
    void RefreshFromUnit();
    void SelectSlot(int slot);
    void ReapplySelection();
    void ShowNoUnit();
    void UpdateTransferButtons();
    void EstimateUnitCapacity();
    // A device interface of the unit's class arrived or went: the device
    // indexes may have shifted, so the units are searched again.
    void OnUnitArrivalOrRemoval();

    // --- the programming panel's share used here ---
    void SelectMediaSize(int megabytes);
    std::uint32_t EffectiveCapacity(std::uint32_t defaultCapacity) const;
    std::uint32_t RemainingCapacity() const;
    void UpdateProgrammingFreeSpace();

    // --- DocumentView ---
    PanelContent& ProgrammingPanel() override { return m_programmingPanel; }
    PanelContent& UnitPanel() override { return m_unit.unitPanel; }
    int SelectedSlot() const override { return m_selectedSlot; }
    void ApplyProgrammingModel(const std::string& model) override;
    void RecomputeFreeSpace() override { UpdateProgrammingFreeSpace(); }
    void ShowTestModeButton() override;
    void UpdateAllViews() override;
    void RequestSampleTreeFill() override;

    // --- the audition (audition.cpp) ---
    // How the view posts work to itself to run from the message loop (the
    // platform's posted message); unset: nothing is posted.
    std::function<void(std::function<void()>)> postToSelf;
    // Where the tree's entries, their icons and the sound come from; unset:
    // the file system, no icons, no sound. Owned by the caller.
    void SetSampleLister(SampleLister* lister) { m_sampleLister = lister ? lister : &m_fileSystemLister; }
    void SetSampleIcons(SampleIconProvider* icons) { m_sampleIcons = icons ? icons : &m_noIcons; }
    void SetWavePlayer(WavePlayer* player) { m_wavePlayer = player; }
    // Fills the tree from the document's sample root. A fill asked for while
    // one runs (from its message pump) ends the running one at its next
    // entry, and the tree is filled once more, for the newest root.
    void FillSampleTree();
    // What the user does to the tree's items (kNoItem: none selected).
    void SelectSampleItem(int item);
    void DoubleClickSampleItem(int item);
    SampleTree& GetSampleTree() { return m_sampleTree; }
    int SelectedSampleItem() const { return m_selectedSampleItem; }

    // --- state, for the Qt layer and tests ---
    const std::vector<UnitTab>& Tabs() const { return m_unitTabs; }
    bool UnitConnected() const { return m_unitConnected; }
    std::uint32_t UnitCapacity() const { return m_unitCapacity; }
    const std::string& UnitCapacityModel() const { return m_unitCapacityModel; }
    int UnitCapacityMb() const { return m_unitCapacityMb; }
    int SelectedMediaMb() const { return m_selectedMediaMb; }
    bool LargeCard() const { return m_largeCard; }
    std::uint32_t ProgrammingCapacity() const { return m_programmingCapacity; }
    UnitContext& Unit() { return m_unit; }

protected:
    void OnInitDialog() override;
    // The main view never ends; Escape does nothing.
    void OnCancel() override {}
    bool DropsAllowed() const override;

private:
    // unit_connection.cpp
    void ResetUnitPanel();
    void ApplyUnitModel();
    void ApplyUnitLayout(const std::string& model);
    void ClassifyUnitCard();
    void BuildTabs(const std::array<bool, kMaxUnits>& connected);
    void RenameCurrentTab(const std::string& label);
    void OnTabSelected();
    // Whether the unit at the current index is still the one the tab was
    // made for (command 19's id); otherwise the units are searched again and
    // the action is refused with the system's message.
    bool ShownUnitStillThere();

    // slot_selection.cpp
    void ApplyRecordRule();
    void MoveValuesToControls();
    void MovePanelToControls(FormPanel panel, const PanelContent& content);
    void TakeProgrammingValues();

    // programming panel
    void ApplyProgrammingLayout(const std::string& model);
    std::uint32_t AllocationUnit(bool large) const;

    // programming_panel.cpp
    // What follows a button of the programming panel: the selection with
    // the values moved into the controls; after a change of the project's
    // files the transfer buttons; after an action that took long enough for
    // the unit to go, the unit's presence first.
    enum class PanelRefresh { Selection, TransferButtons, UnitAndTransferButtons };
    void ConnectProgrammingHandlers();
    void RefreshAfterPanelButton(PanelRefresh refresh);
    void OnMediaSizeChosen(int megabytes);
    void OnProjectNameEdited();

    // project_fit.cpp
    // Whether the project fits the unit's card as measured (its capacity
    // and its own allocation unit); true when the card was not measured.
    bool ProjectFitsMeasuredCard() const;
    std::uint64_t ProjectBytes(std::uint32_t allocationUnit) const;

    // unit_panel_controls.cpp
    void ConnectHandlers();
    void OnPlay();
    void OnRecord();
    void OnStop();
    void OnFormat();
    void OnStart();
    void OnInitializeMedia();
    void OnRead();
    void OnWrite();
    void OnClear();
    void OnTestMode();
    void OnConnect();
    std::string ProjectFolder() const;

    // slot_drops.cpp
    void ConnectDropHandlers();
    void OnUnitSlotDrop(int slot, const std::vector<std::string>& paths);
    void OnProjectSlotDrop(int slot, const std::vector<std::string>& paths);

    // link_wave_files.cpp
    void OnLinkWaveFiles();
    // audition.cpp
    void ConnectAuditionHandlers();
    void FillSampleTreeOnce();
    void OnStartAudition();
    void OnStopAudition();

    // transfer_buttons.cpp
    void OnTransferToUnit();
    void OnBackupFromUnit();
    void AskDefaultMediaFiles();

    UnitContext& m_unit;
    const bool& m_testModeUnlocked;
    CQV70manV2Doc* m_document = nullptr;

    PanelContent m_programmingPanel;
    int m_selectedSlot = 0;
    bool m_unitConnected = false;

    std::uint32_t m_unitCapacity = 0;
    std::string m_unitCapacityModel;
    int m_unitCapacityMb = 16;

    int m_selectedMediaMb = 32;
    bool m_largeCard = false;
    std::uint32_t m_programmingCapacity = kDefaultCapacity32;
    std::string m_programmingFreeKb;
    std::string m_programmingFreeSec;

    std::vector<UnitTab> m_unitTabs;
    // The link dialog's picks, kept from one opening to the next.
    LinkWavePaths m_linkPaths;

    SampleTree m_sampleTree;
    FileSystemLister m_fileSystemLister;
    NoSampleIcons m_noIcons;
    SampleLister* m_sampleLister = &m_fileSystemLister;
    SampleIconProvider* m_sampleIcons = &m_noIcons;
    WavePlayer* m_wavePlayer = nullptr;
    int m_selectedSampleItem = SampleTree::kNoItem;
    bool m_sampleFillRunning = false;
    bool m_sampleRefillAsked = false;
};

} // namespace qv70
