// Raw access below the file system: the read range window, card pages and
// blocks, the media id.
#include "sim_unit.h"

#include "byte_order.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qv70::unitsim {

UsbHandshake SimUnit::OnReadRange(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t*, uint16_t*) {
    const uint32_t start = s.wValue, length = s.wIndex;
    // start and length are 16-bit values added in 32 bits, so the sum cannot wrap; the range must
    // end within kRangeWindow.
    if (length == 0 || start + length > kRangeWindow)
        return UsbHandshake::Stall;
    // The range window is the unit's identity block: "QV70", model code, unit
    // number, firmware version; the rest reads as erased memory.
    std::vector<uint8_t> window(length, 0xFF);
    // Bytes 6 and 7 take the firmware version little-endian; start 4 length 4 yields model code,
    // unit number, version low and high bytes.
    uint8_t id[8] = {'Q', 'V', '7', '0', m_model.code, m_config.unitNumber, 0, 0};
    PutLe16(id + 6, m_config.firmwareVersion);
    for (uint32_t i = 0; i < length; ++i)
        if (start + i < sizeof(id))
            window[i] = id[start + i];
    // This is an OUT request without a data stage, so the bytes go only through SendRaw.
    SendRaw(std::move(window));
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnReadPage(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    // wValue gives the low 16 bits and wIndex the high 16; wIndex 1, wValue 2 is page 0x10002.
    const uint32_t page = s.wValue | (uint32_t(s.wIndex) << 16);
    // The page always follows on 0x81, because the host always reads it;
    // a page the unit cannot read comes as erased bytes with a status.
    std::vector<uint8_t> bytes(kPageBytes, 0xFF);
    uint16_t word = status::kOk;
    const CardAccess access = AcquireCard(false);
    // The NoCard test comes before the page bound, so m_card is not touched without a card.
    if (access == CardAccess::Busy)
        word = status::kRawBusy;
    else if (access == CardAccess::NoCard || page >= m_card->Geometry().Pages())
        word = status::kRawBadAddress;
    else
        std::memcpy(bytes.data(), m_card->Page(page), kPageBytes);
    SendRaw(std::move(bytes));
    ReplyWord(data, s.wLength, word, n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnWritePage(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    const uint32_t page = s.wValue | (uint32_t(s.wIndex) << 16);
    // Any transfer under way is ended before the checks, even when the request is then refused.
    EndTransfer();
    uint16_t word = status::kOk;
    const CardAccess access = Active() ? CardAccess::Busy : AcquireCard(false);
    if (access == CardAccess::Busy)
        word = status::kRawBusy;
    else if (access == CardAccess::NoCard || page >= m_card->Geometry().Pages())
        word = status::kRawBadAddress;
    else if (m_card->WriteProtected())
        word = status::kRawProtected;
    else if (!m_card->PageErased(page))
        word = status::kRawFailed;
    // On success no status is set yet; the page data on the bulk OUT pipe is awaited and
    // TakePageData sets the result.
    if (word == status::kOk) {
        m_page = page;
        m_transfer = Transfer::WritingPage;
    } else {
        // A refusal is also stored so a later GET_STATUS returns it.
        SetLastStatus(word);
    }
    ReplyWord(data, s.wLength, word, n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::TakePageData(const uint8_t* data, uint32_t length, uint32_t* accepted) {
    // Bytes beyond one page are not taken, and accepted reports only what was kept.
    const size_t room = kPageBytes - m_pageData.size();
    const size_t take = std::min<size_t>(room, length);
    m_pageData.insert(m_pageData.end(), data, data + take);
    *accepted = uint32_t(take);
    // The transfer ends on a full page or on a short or empty packet; a page still short at that
    // point is not programmed and reports kRawFailed.
    const bool endedShort = length % kMaxPacket != 0 || length == 0;
    if (m_pageData.size() < kPageBytes && !endedShort)
        return UsbHandshake::Ack; // more packets to come
    uint16_t result = status::kRawFailed;
    if (m_pageData.size() == kPageBytes && AcquireCard(false) == CardAccess::Ready)
        result =
            m_card->Program(m_page, m_pageData.data()) == NandResult::Ok ? status::kOk : status::kRawFailed;
    // Marked stale whether or not programming succeeded.
    m_cardStale = true;
    EndTransfer();
    SetLastStatus(result);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnEraseBlock(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    uint16_t word = status::kOk;
    const CardAccess access = Active() ? CardAccess::Busy : AcquireCard(false);
    if (access == CardAccess::Busy) {
        word = status::kRawBusy;
    } else if (access == CardAccess::NoCard) {
        word = status::kRawBadAddress;
    } else {
        // wValue is the block number; results other than the three named ones map to kRawFailed.
        switch (m_card->Erase(s.wValue)) {
        case NandResult::Ok:
            break;
        case NandResult::BadAddress:
            word = status::kRawBadAddress;
            break;
        case NandResult::WriteProtected:
            word = status::kRawProtected;
            break;
        default:
            word = status::kRawFailed;
            break;
        }
        m_cardStale = true;
    }
    ReplyWord(data, s.wLength, word, n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnGetMediaId(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    // Without a card the request stalls instead of answering a word.
    if (!m_card)
        return UsbHandshake::Stall; // no card: nothing to identify
    const CardGeometry& g = m_card->Geometry();
    // Maker and device codes, then pages per block and the block count (cut to 16 bits), both
    // little-endian.
    uint8_t id[6] = {kMediaMakerCode, g.deviceCode, 0, 0, 0, 0};
    PutLe16(id + 2, kPagesPerBlock);
    PutLe16(id + 4, uint16_t(g.blocks));
    Reply(data, s.wLength, id, sizeof(id), n);
    return UsbHandshake::Ack;
}

} // namespace qv70::unitsim
