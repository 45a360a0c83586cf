// GET_STATUS: the word the status register selects (the last result, the
// operating status or the input status).
#include "sim_unit.h"

namespace qv70::unitsim {

UsbHandshake SimUnit::OnGetStatus(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    uint16_t word = m_lastStatus;
    switch (m_statusSource) {
    case StatusSource::Operating:
        word = OperatingStatus();
        break;
    case StatusSource::Inputs:
        word = InputStatus();
        break;
    case StatusSource::Format:
        word = FormatStatus();
        break;
    case StatusSource::Last:
        break;
    }
    ReplyWord(data, s.wLength, word, n);
    return UsbHandshake::Ack;
}

uint16_t SimUnit::OperatingStatus() {
    if (m_stoppingPolls > 0) {
        --m_stoppingPolls;
        return status::kStopping;
    }
    uint8_t low = m_operatingBits;
    if (Active())
        low &= 0xFE; // activation 1 shows the unit busy
    return uint16_t(m_model.code << 8 | low);
}

uint16_t SimUnit::InputStatus() const {
    uint16_t x = m_inputBits;
    if (m_model.code == 4 && !m_card)
        x |= 0x0010; // QV-70A media detect: no card
    return x;
}

} // namespace qv70::unitsim
