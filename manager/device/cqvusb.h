// CQVUsb: the device operations of the manager.  Each operation takes a
// DeviceRef, opens the current unit, runs its requests, closes the unit and
// returns; nothing about the unit is kept between calls.  Operations talk to
// the user only through the UiPort of the bound UnitContext, and hand what the
// unit panel shows (slot rows, free space, model) to that context.
//
// Runs on the user-interface thread only.
#pragma once

#include "iqv70usbdevice.h"
#include "panel_content.h"
#include "win32_error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv70 {

class UiPort;
class ProgressWindow;
class WorkingFolder;
class CQV70manV2Doc;

// One transfer chunk; the manager's transfer buffer has exactly this size.
inline constexpr DWORD kTransferChunkBytes = 0x4000;
// Device indexes the manager tries (0 to 16).
inline constexpr size_t kMaxUnits = 17;
// Slot 4 holds the information file (kInformationFileName, "QV70.CSV").
inline constexpr WORD kInfoFileSlot = 4;
// The unit's information file is read whole into a buffer of this size.
inline constexpr DWORD kInfoFileBufferBytes = 16384;

// Which default set a QV-70A's card gets at the bench's initialisation
// (the set selection's alternate and variant).
struct DefaultSetChoice {
    bool alternate = false;
    int variant = 0;
};

// What the application and the main view keep for the current unit; the
// operations read and update it.
struct UnitContext {
    UiPort* ui = nullptr;
    WorkingFolder* workingFolder = nullptr;                // cleaned copies of wave files
    DWORD deviceIndex = 0;                                 // m_deviceIndex
    std::array<int, kMaxUnits> unitIds = MakeUnknownIds(); // m_unitIds
    bool unitIsQv70A = false;                              // m_unitIsQv70A
    PanelContent unitPanel;                                // the unit panel (model in unitPanel.model)
    std::string freeKilobytesText = "unknown";
    std::string freeSecondsText = "unknown";
    // Process-wide: a file left incomplete by a failed or cancelled transfer
    // is deleted ("leave-cancelled" clears it).
    bool deleteIncompleteFiles = true;
    // False while the unit holds an information file that could not be read
    // (busy, unplugged, oversized): rewriting it from the panel would lose
    // the project's texts.  ReadUnitInformationFile and a format set it.
    bool unitInfoFileRewritable = true;
    // Chosen in test mode's initialisation; kept for the whole run.
    DefaultSetChoice defaultSetChoice;

    static std::array<int, kMaxUnits> MakeUnknownIds() {
        std::array<int, kMaxUnits> ids{};
        ids.fill(-1);
        return ids;
    }
};

// The progress and cancel callback pair of every long transfer.
struct FnProgressUpdate {
    virtual ~FnProgressUpdate() = default;
    virtual void operator()(std::uint32_t value) = 0;
};
struct FnCheckCancel {
    virtual ~FnCheckCancel() = default;
    virtual bool operator()() = 0; // true: the user asked to cancel
};
struct ProgressCtrlForHdd2Ev {
    FnProgressUpdate* progress = nullptr;
    FnCheckCancel* checkCancel = nullptr;
};

// Binds the operations to a context for the life of the object (the
// application does this once; tests and qv70 per run).
class UnitContextBinding {
public:
    explicit UnitContextBinding(UnitContext& context);
    ~UnitContextBinding();
    UnitContextBinding(const UnitContextBinding&) = delete;
    UnitContextBinding& operator=(const UnitContextBinding&) = delete;

private:
    UnitContext* m_previous;
};

class CQVUsb {
public:
    // --- command protocol ---
    static bool IsUnitReachable();
    // True when the unit could be opened and took the mode.
    static bool SetUnitMode(WORD mode);
    static void RecordSlot(WORD slot);
    // True when the unit took the slot's file and the play mode.
    static bool PlaySlot(int slot);
    static void PlaySlotForTest(DWORD slot);
    static void PlaySlotForTestA(DWORD slot, DWORD option);
    static void RestartBroadcast();
    static void IdentifyUnit();
    static void RefreshUnitFreeSpace();
    static DWORD GetUnitFreeBytes();
    // 1 when the row was handed to the panel (or the unit was busy with a
    // slot that answers 160), 0 when the unit cannot be opened, 16 busy,
    // 17 card unreadable.
    static int ReadSlotEntry(DWORD slot);
    static BYTE GetMediaCode(BYTE* flag);
    // Whether the unit's card counts in large (128 KiB) allocation units: a
    // device code with a zero first identity byte. False without a card.
    static bool UnitCardIsLarge();
    static bool FormatMedia(bool* cancelled);

    // --- file transfer ---
    static DWORD WriteFileToSlotReported(const std::string& path, WORD slot, ProgressCtrlForHdd2Ev* callbacks,
                                         bool showErrors);
    static DWORD WriteFileToSlot(const std::string& path, WORD slot, ProgressCtrlForHdd2Ev* callbacks);
    static bool CopyFileFromUnit(ProgressWindow& window, const std::string& unitName,
                                 const std::string& pcPath);
    static bool RemoveSlotFile(DWORD slot, bool withoutAsking);
    static bool DeleteSlotFile(DWORD slot);
    static int DeleteUnitInformationFile();
    static bool WriteUnitInformationFile(bool blank);
    static bool ReadUnitInformationFile();

    // --- the main view's transfers (the unit panel's shown names) ---
    // The file shown for `slot` into a PC file the user chooses.
    static void ReadSlotToPc(DWORD slot, const std::string& folder);
    // A PC file the user chooses into `slot` (0 to 3), after offering to
    // delete the file the slot holds.
    static void WriteSlot(DWORD slot, const std::string& folder);
    // The first of the files dropped on a slot's field into that slot.
    static void WriteDroppedFile(const std::vector<std::string>& droppedPaths, DWORD slot);
    // True when the unit panel shows `name` (any case) for a slot other than
    // `slot`: the unit keeps one file per name.
    static bool IsNameShownForAnotherSlot(const std::string& name, DWORD slot);

    // --- whole projects ---
    // Copies every slot file and the information file of the unit into
    // `folder`; false (after "Failed to save." unless cancelled) on failure.
    static bool BackupUnitToFolder(const std::string& folder);
    // Formats the card and writes the files named by `folder`'s information
    // file; every file is checked before the card is touched.
    static bool WriteFolderToUnit(const std::string& folder);
    // The document's project (saved first) onto a freshly formatted card;
    // the unit panel follows each slot written.
    static void WriteProjectToUnit(CQV70manV2Doc& document);
    // The unit's files into the document's project folder; the programming
    // panel follows each file read.
    static void BackupUnitToPc(CQV70manV2Doc& document);

    // --- default media sets ---
    struct _tagPreinstallMediaFileSet {
        const char* pszFolder;                // relative to the disc root; null in the empty set
        const char* apszFileName[kSlotCount]; // per slot; null for none
    };
    static const _tagPreinstallMediaFileSet& GetPreinstallMediaFileSet(const std::string& model,
                                                                       bool alternate, int variant);
    // The root of the sample-data disc, or empty when none is found.  The
    // process's current directory is left alone.
    static std::string FindSampleDisc();
    static bool WritePreinstallMediaFiles(const _tagPreinstallMediaFileSet& set, const char* folder,
                                          ProgressCtrlForHdd2Ev& progress);
    static void InitWavefileWrite();

    // --- for the operations' own files ---
    static UnitContext& Context();
    // The UiPort of the bound context.
    static UiPort& Ui();
    // The copy of a file the unit may take, after the wave rule (slots 0 to 3)
    // or the ".CSV" rule (slot 4); ERROR_FILE_CORRUPT when refused.
    static DWORD CheckFileForSlot(std::string& path, WORD slot);
    // The message of a write result, "" for none.
    static std::string WriteResultMessage(DWORD code, const std::string& pcPath);
};

// The checked write of one PC file into a slot, with the progress window.
DWORD HddToEv(const char* path, WORD slot, ProgressWindow& window, bool showErrors);

// The display name of a 32-byte directory entry ("NAME.EXT", blanks trimmed)
// and its size.
std::string DisplayNameOfEntry(const BYTE entry[32]);
std::uint32_t SizeOfEntry(const BYTE entry[32]);
// A name that can safely become a PC file name: a valid 8.3 name, no path
// separators, not "." or "..".
bool IsSafeUnitFileName(const std::string& name);
// Where a file of the card goes in a PC folder: `folder` + `unitName`, or
// nothing when the name is not safe (it could lead outside the folder).
std::optional<std::string> UnitFilePathIn(const std::string& folder, const std::string& unitName);

} // namespace qv70
