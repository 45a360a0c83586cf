// Whether the project fits the card the unit really holds. The panel's room
// follows the chosen size class, which may not be the card's own (a 16 MB
// card with "32 MB or more" chosen); "<<" formats the card before it
// writes, so a project too big for the measured card is refused first.
#include "qv70man_view.h"

#include "qv70man_doc.h"

#include <filesystem>

namespace qv70 {

std::uint64_t CQV70manV2View::ProjectBytes(std::uint32_t allocationUnit) const {
    namespace fs = std::filesystem;
    const std::string folder = m_document ? m_document->ProjectFolder() : std::string();
    std::uint64_t used = 0;
    for (const SlotRow& row : m_programmingPanel.rows) {
        if (folder.empty() || !IsPlainFileName(row.fileName))
            continue;
        std::error_code error;
        const std::uint64_t size = fs::file_size(fs::path(folder) / row.fileName, error);
        if (!error)
            used += (size + allocationUnit - 1) / allocationUnit * allocationUnit;
    }
    return used;
}

bool CQV70manV2View::ProjectFitsMeasuredCard() const {
    if (m_unitCapacityModel.empty())
        return true;
    BYTE flag = 0;
    const BYTE code = CQVUsb::GetMediaCode(&flag);
    return ProjectBytes(AllocationUnit(code != 0 && flag == 0)) <= m_unitCapacity;
}

} // namespace qv70
