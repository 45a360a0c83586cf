// The front panel and the test hooks: keys, switches, the card slot, the
// clock, fault injection. Called from any thread.
#include "sim_unit.h"

namespace qv70::unitsim {

void SimUnit::SetClock(std::function<uint64_t()> nowMs) {
    // Each hook takes m_mutex, which lets them run on any thread alongside request handling.
    std::lock_guard lock(m_mutex);
    m_nowMs = std::move(nowMs);
}

void SimUnit::SetOperatingBits(uint8_t low) {
    std::lock_guard lock(m_mutex);
    m_operatingBits = low;
}

void SimUnit::SetInputBits(uint16_t inputs) {
    std::lock_guard lock(m_mutex);
    m_inputBits = inputs;
}

void SimUnit::SetWriteProtect(bool on) {
    std::lock_guard lock(m_mutex);
    if (m_card)
        m_card->SetWriteProtected(on);
}

// Torn down in reverse of construction, since the volume is built on the map and the map on the
// card.
void SimUnit::RemoveCard() {
    std::lock_guard lock(m_mutex);
    EndTransfer();
    m_volume.reset();
    m_map.reset();
    m_card.reset(); // closes the file, dropping its lock
}

bool SimUnit::InsertCard(const std::string& path, std::string* error) {
    std::lock_guard lock(m_mutex);
    auto card = NandCard::Open(path, m_config.writeProtect, error);
    // If opening fails, the card already in place stays as it was.
    if (!card)
        return false;
    EndTransfer();
    m_volume.reset();
    m_map.reset();
    m_card = std::move(card);
    m_map = std::make_unique<BlockMap>(*m_card);
    m_volume = std::make_unique<FatVolume>(*m_map);
    m_cardStale = true;
    m_heldBackClusters = 0;
    return true;
}

void SimUnit::LimitFreeSpace(std::optional<uint32_t> bytes) {
    std::lock_guard lock(m_mutex);
    // m_freeLimited stays set even when bytes is empty; clearing the hold-back first means an
    // empty limit or no ready card holds nothing back.
    m_freeLimited = true;
    m_heldBackClusters = 0;
    if (!bytes || AcquireCard(true) != CardAccess::Ready)
        return;
    HoldBackAllBut(*bytes);
    ReleaseCardIfIdle();
}

void SimUnit::HoldBackAllBut(uint32_t bytes) {
    const uint32_t free = m_volume->FreeClusters();
    // Rounded down to whole clusters: 100 free and 3.5 clusters' worth of bytes keep 3 and hold
    // back 97; asking for more than is free holds back none.
    const uint32_t keep = bytes / kBlockDataBytes;
    m_heldBackClusters = free > keep ? free - keep : 0;
}

void SimUnit::CutPowerAfter(uint64_t cardOperations) {
    std::lock_guard lock(m_mutex);
    if (m_card)
        m_card->CutPowerAfter(cardOperations);
}

void SimUnit::FailVendorRequest(std::optional<uint8_t> bRequest, std::optional<uint16_t> wValue, int times) {
    std::lock_guard lock(m_mutex);
    m_bench.failRequest = bRequest;
    m_bench.failValue = wValue;
    // FailsNow decrements times only while positive, so a negative count fails every matching
    // request and 0 fails none.
    m_bench.failTimes = times;
}

void SimUnit::CorruptFileRead(std::optional<uint32_t> offset) {
    std::lock_guard lock(m_mutex);
    m_bench.corruptReadAt = offset;
}

void SimUnit::StallFileReadAfter(std::optional<uint32_t> bytes) {
    std::lock_guard lock(m_mutex);
    m_bench.stallReadAfter = bytes;
}

void SimUnit::SetDeadOutputs(bool dead) {
    std::lock_guard lock(m_mutex);
    m_bench.deadOutputs = dead;
}

UnitPanel SimUnit::Panel() const {
    std::lock_guard lock(m_mutex);
    return m_panel;
}

} // namespace qv70::unitsim
