// Formatting the card: the work is done at once, then the status polls walk
// through the progress words a real card's erase would show.
#include "sim_unit.h"

namespace qv70::unitsim {
namespace {

constexpr uint32_t kFormatSteps = 4; // status polls a format takes to report done

} // namespace

UsbHandshake SimUnit::OnFormat(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    EndTransfer();
    uint16_t word = status::kFormatStarted;
    const CardAccess access = Active() ? CardAccess::Busy : AcquireCard(false);
    if (access == CardAccess::Busy)
        word = status::kFormatRefusedBusy;
    else if (access == CardAccess::NoCard)
        word = status::kFormatNoMedia;
    else if (m_card->WriteProtected())
        word = status::kFormatProtected;
    if (word == status::kFormatStarted) {
        // The work is done at once; the status polls then walk through the
        // progress words a real card's erase would show, and end with 0.
        const bool ok = m_volume->Format(m_card->Geometry(), kVolumeIdBase | m_config.unitNumber);
        m_heldBackClusters = 0;
        m_formatResult = ok ? status::kOk : status::kFormatFailed;
        m_formatPolls = 0;
        m_statusSource = StatusSource::Format;
    }
    ReplyWord(data, s.wLength, word, n);
    return UsbHandshake::Ack;
}

uint16_t SimUnit::FormatStatus() {
    const uint32_t blocks = m_card ? m_card->Geometry().blocks : 0;
    if (m_formatPolls < kFormatSteps) {
        const uint32_t done = blocks * m_formatPolls / kFormatSteps;
        ++m_formatPolls;
        return uint16_t(status::kFormatProgress + done);
    }
    SetLastStatus(m_formatResult);
    return m_formatResult;
}

} // namespace qv70::unitsim
