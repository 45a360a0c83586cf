// The two transfer buttons between the panels, the capacity estimate of the
// unit's card and the room a project leaves on it.
#include "qv70man_view.h"

#include "qv70man_doc.h"
#include "ui_port.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

namespace qv70 {

namespace {

using namespace mainform;

// Reference card sizes that the capacity estimate snaps to: the measured total goes to whichever
// of the two it lies nearer.
constexpr std::uint64_t k16MiB = 0x1000000;
constexpr std::uint64_t k32MiB = 0x2000000;

// Rounds up to whole allocation units, so a file is counted by the space it really takes on the
// card. For example, 5000 bytes with a 4096-byte unit gives (5000+4095)/4096*4096 = 8192. Zero
// bytes stays zero, and the unit must not be zero.
std::uint64_t RoundUp(std::uint64_t bytes, std::uint32_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

// A size text of the unit panel as kilobytes: decimal digits with blanks
// around them; nullopt for anything else.
std::optional<std::uint64_t> ParseKilobytes(const std::string& text) {
    // An empty or all-blank text is not a size.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::nullopt;
    // Strips blanks at both ends, so "  120 " becomes "120".
    const std::string digits = text.substr(first, text.find_last_not_of(' ') - first + 1);
    // Twelve digits at most keeps stoull in range, and keeps the later product with 1024 well
    // inside 64 bits.
    if (digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char ch) { return std::isdigit(ch) != 0; }))
        return std::nullopt;
    return std::stoull(digits);
}

std::uint64_t Distance(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : b - a;
}

} // namespace

void CQV70manV2View::UpdateTransferButtons() {
    // Test mode enables both buttons. Otherwise both need a connected unit of the programming
    // panel's model, and sending also needs the project to fit.
    bool toUnit = false;
    bool fromUnit = false;
    if (m_testModeUnlocked) {
        toUnit = fromUnit = true;
    } else if (m_unitConnected && m_unit.unitPanel.model == m_programmingPanel.model) {
        fromUnit = true;
        toUnit = RemainingCapacity() != kInsufficientCapacity;
    }
    Controls().Enable(kToUnit, toUnit);
    Controls().Enable(kFromUnit, fromUnit);
}

void CQV70manV2View::OnTransferToUnit() {
    // Both the estimate and the measured card must have room; otherwise the disk-full message is
    // shown and nothing is written.
    if (RemainingCapacity() == kInsufficientCapacity || !ProjectFitsMeasuredCard()) {
        ShowMessage(*m_unit.ui, CQVUsb::WriteResultMessage(ERROR_DISK_FULL, {}));
        return;
    }
    // The transfer formats the card: only the unit shown may get it.
    if (m_document == nullptr || !ShownUnitStillThere())
        return;
    CQVUsb::WriteProjectToUnit(*m_document);
    UpdateProgrammingFreeSpace();
    ReapplySelection();
    m_unitConnected = CQVUsb::IsUnitReachable();
    UpdateTransferButtons();
}

void CQV70manV2View::OnBackupFromUnit() {
    if (m_document == nullptr)
        return;
    CQVUsb::BackupUnitToPc(*m_document);
    UpdateProgrammingFreeSpace();
    UpdateAllViews();
    ReapplySelection();
    m_unitConnected = CQVUsb::IsUnitReachable();
    UpdateTransferButtons();
}

void CQV70manV2View::EstimateUnitCapacity() {
    // Clearing the model first means an early return leaves no matching estimate, so
    // EffectiveCapacity falls back to the default.
    m_unitCapacityModel.clear();
    if (!m_unitConnected)
        return;
    const DWORD freeBytes = CQVUsb::GetUnitFreeBytes();
    // The card decides its allocation unit; the programming panel's free
    // space counts with the same mark, so that both figures agree.
    m_largeCard = CQVUsb::UnitCardIsLarge();
    const std::uint32_t unit = AllocationUnit(m_largeCard);
    // Capacity is the free space plus each slot file's rounded size. For example, a total of
    // 20,000,000 lies 3,222,784 from 16 MiB and 13,554,432 from 32 MiB, so the card counts as 16.
    std::uint64_t total = freeBytes;
    for (const SlotRow& row : m_unit.unitPanel.rows) {
        const std::optional<std::uint64_t> kilobytes = ParseKilobytes(row.size);
        // One unreadable size text abandons the whole estimate.
        if (!kilobytes)
            return;
        total += RoundUp(*kilobytes * 1024, unit);
    }
    // Clamped so that the total fits the 32-bit capacity field.
    m_unitCapacity = std::uint32_t(std::min<std::uint64_t>(total, 0xFFFFFFFF));
    m_unitCapacityModel = m_unit.unitPanel.model;
    m_unitCapacityMb = Distance(m_unitCapacity, k32MiB) < Distance(m_unitCapacity, k16MiB) ? 32 : 16;
}

std::uint32_t CQV70manV2View::AllocationUnit(bool large) const {
    return large ? kLargeAllocationUnit : kSmallAllocationUnit;
}

void CQV70manV2View::SelectMediaSize(int megabytes) {
    // Any value other than 16 selects 32.
    m_selectedMediaMb = megabytes == 16 ? 16 : 32;
    Controls().SetCheck(m_selectedMediaMb == 16 ? kCapacity16 : kCapacity32, true);
    m_programmingCapacity =
        EffectiveCapacity(m_selectedMediaMb == 16 ? kDefaultCapacity16 : kDefaultCapacity32);
    UpdateProgrammingFreeSpace();
}

std::uint32_t CQV70manV2View::EffectiveCapacity(std::uint32_t defaultCapacity) const {
    // The measured capacity counts only for a connected unit of the same model whose card size
    // matches the selected one.
    if (m_unitConnected && m_unitCapacityModel == m_programmingPanel.model &&
        m_unitCapacityMb == m_selectedMediaMb)
        return m_unitCapacity;
    return defaultCapacity;
}

std::uint32_t CQV70manV2View::RemainingCapacity() const {
    namespace fs = std::filesystem;
    const std::string folder = m_document ? m_document->ProjectFolder() : std::string();
    std::uint64_t used = 0;
    for (const SlotRow& row : m_programmingPanel.rows) {
        // Without a project folder nothing counts as used. Names that are not plain, and files
        // whose size cannot be read, are skipped.
        if (folder.empty() || row.fileName.empty() || !IsPlainFileName(row.fileName))
            continue;
        std::error_code error;
        const auto size = fs::file_size(fs::path(folder) / row.fileName, error);
        if (!error)
            used += RoundUp(size, AllocationUnit(m_largeCard));
    }
    // Use beyond the capacity gives the kInsufficientCapacity mark; use exactly equal to it leaves
    // 0.
    if (used > m_programmingCapacity)
        return kInsufficientCapacity;
    return std::uint32_t(m_programmingCapacity - used);
}

void CQV70manV2View::UpdateProgrammingFreeSpace() {
    const std::uint32_t remaining = RemainingCapacity();
    if (remaining == kInsufficientCapacity) {
        m_programmingFreeKb = m_programmingFreeSec = "Insufficient";
    } else {
        // For example, 882000 bytes left shows as 861 KB and 10 seconds, since both divisions
        // truncate.
        m_programmingFreeKb = std::to_string(remaining / 1024);
        m_programmingFreeSec = std::to_string(remaining / 88200);
    }
    // The same strings are shown again by MoveValuesToControls.
    Controls().SetText(PanelId(FormPanel::Programming, kFreeKb), m_programmingFreeKb);
    Controls().SetText(PanelId(FormPanel::Programming, kFreeSec), m_programmingFreeSec);
}

} // namespace qv70
