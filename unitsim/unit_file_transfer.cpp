// Files by name: the name register, slot queries, opening a file for
// reading or writing, its data on the bulk pipes, delete and free space.
#include "sim_unit.h"

#include "byte_order.h"

#include <algorithm>

namespace qv70::unitsim {
namespace {

constexpr uint32_t kInformationFileMax = 16384; // what the manager reads of "QV70.CSV" in one go

} // namespace

UsbHandshake SimUnit::OnSetName(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t*) {
    EndTransfer();
    m_name.assign(reinterpret_cast<const char*>(data), s.wLength);
    m_shortName.reset();
    if (m_name.empty())
        return UsbHandshake::Ack; // clears the selection
    m_shortName = ParseShortName(m_name);
    // A name the card cannot hold is refused at once, so the host's open,
    // delete or play selection fails cleanly instead of acting on it.
    return m_shortName ? UsbHandshake::Ack : UsbHandshake::Stall;
}

UsbHandshake SimUnit::OnGetSlotEntry(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    const int slot = s.wValue;
    if (slot >= kSlotCount) {
        ReplyWord(data, s.wLength, status::kSlotNone, n);
        return UsbHandshake::Ack;
    }
    m_lastQueriedSlot = slot;
    const CardAccess access = Active() ? CardAccess::Busy : AcquireCard(true);
    uint16_t word = status::kSlotEmpty;
    if (access == CardAccess::Busy) {
        word = status::kSlotBusy;
    } else if (access != CardAccess::Ready) {
        word = status::kSlotNoMedia;
    } else if (const auto entry = m_volume->Slot(slot)) {
        Reply(data, s.wLength, reinterpret_cast<const uint8_t*>(&*entry), kSlotEntryBytes, n);
        return UsbHandshake::Ack;
    }
    ReplyWord(data, s.wLength, word, n);
    return UsbHandshake::Ack;
}

// What both opens need first: the unit idle, the card and its volume there,
// a name set.
uint16_t SimUnit::OpenPrecondition() {
    const CardAccess access = Active() ? CardAccess::Busy : AcquireCard(true);
    if (access == CardAccess::Busy)
        return status::kOpenBusy;
    if (access != CardAccess::Ready || !m_shortName)
        return status::kOpenNoMedia;
    return status::kOk;
}

UsbHandshake SimUnit::OnOpenRead(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    EndTransfer();
    uint16_t verdict = OpenPrecondition();
    uint32_t size = 0;
    int slot = -1;
    if (verdict == status::kOk && (slot = m_volume->FindSlot(*m_shortName)) < 0)
        verdict = status::kOpenExists; // read: no such file
    if (verdict == status::kOk) {
        const DirEntry entry = *m_volume->Slot(slot);
        size = GetLe32(entry.fileSize);
        auto chain = m_volume->Chain(GetLe16(entry.firstCluster), size);
        if (!chain)
            verdict = status::kOpenDamaged, size = 0;
        else if (size > 0)
            StartReading(std::make_unique<FileReader>(*m_volume, std::move(*chain), size));
    }
    // Always the full six bytes: the host takes the size from bytes 2-5.
    uint8_t reply[6];
    PutLe16(reply, verdict);
    PutLe32(reply + 2, size);
    Reply(data, s.wLength, reply, sizeof(reply), n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnOpenWrite(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    EndTransfer();
    uint16_t verdict = OpenPrecondition();
    int slot = -1;
    if (verdict == status::kOk) {
        if (m_card->WriteProtected())
            verdict = status::kOpenProtected;
        else if (m_volume->FindSlot(*m_shortName) >= 0)
            verdict = status::kOpenExists;
        else if ((slot = TargetSlot(*m_shortName)) < 0)
            verdict = status::kOpenNoSlot;
    }
    if (verdict == status::kOk)
        StartWriting(std::make_unique<FileWriter>(*m_volume, slot, *m_shortName, WriteLimit(slot)));
    ReplyWord(data, s.wLength, verdict, n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::TakeFileData(const uint8_t* data, uint32_t length, uint32_t* accepted) {
    // Whole packets extend the file; a short or zero-length packet ends it.
    size_t taken = 0;
    FileWriter::Result r = m_writer->Append(data, length, &taken);
    if (r != FileWriter::Result::Ok) {
        // Card full or refused: the transfer stalls and the file is dropped;
        // GET_STATUS tells the host why.
        *accepted = uint32_t(taken - taken % kMaxPacket);
        EndTransfer();
        m_usb.haltOut = true;
        SetLastStatus(r == FileWriter::Result::Full ? status::kWriteFull : status::kWriteFault);
        return UsbHandshake::Stall;
    }
    *accepted = length;
    if (length % kMaxPacket != 0 || length == 0) {
        SetLastStatus(m_writer->Finish() == FileWriter::Result::Ok ? status::kOk : status::kWriteFault);
        EndTransfer();
    }
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnDeleteFile(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    EndTransfer();
    uint16_t word = status::kOk;
    const CardAccess access = Active() ? CardAccess::Busy : AcquireCard(true);
    int slot = -1;
    if (access == CardAccess::Busy)
        word = status::kDeleteBusy;
    else if (access != CardAccess::Ready)
        word = status::kDeleteNoMedia;
    else if (!m_shortName || (slot = m_volume->FindSlot(*m_shortName)) < 0)
        word = status::kDeleteNotFound;
    else if (m_card->WriteProtected())
        word = status::kDeleteProtected;
    else if (!m_volume->DeleteSlot(slot))
        word = status::kDeleteWriteFault;
    ReplyWord(data, s.wLength, word, n);
    return UsbHandshake::Ack;
}

UsbHandshake SimUnit::OnGetFreeSpace(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    uint32_t free = 0xFFFFFFFF; // unknown
    if (AcquireCard(true) == CardAccess::Ready)
        free = FreeBytes();
    uint8_t reply[4];
    PutLe32(reply, free);
    Reply(data, s.wLength, reply, sizeof(reply), n);
    return UsbHandshake::Ack;
}

// Slot of a new file: the slot the host asked about last, when it is free
// and of the right kind (slot 4 holds the ".CSV" information file, slots
// 0-3 everything else); otherwise the information slot or the lowest free
// audio slot. -1 when none is free.
int SimUnit::TargetSlot(const ShortName& name) const {
    const bool information = ShortNameExtension(name) == "CSV";
    const auto fits = [&](int slot) {
        return slot >= 0 && slot < kSlotCount && (slot == kInformationSlot) == information &&
               !m_volume->Slot(slot);
    };
    if (fits(m_lastQueriedSlot))
        return m_lastQueriedSlot;
    for (int slot = 0; slot < kSlotCount; ++slot)
        if (fits(slot))
            return slot;
    return -1;
}

uint32_t SimUnit::FreeBytes() const {
    const uint32_t free = m_volume->FreeClusters();
    return (free > m_heldBackClusters ? free - m_heldBackClusters : 0) * kBlockDataBytes;
}

uint32_t SimUnit::WriteLimit(int slot) const {
    const uint32_t room = FreeBytes();
    return slot == kInformationSlot ? std::min(room, kInformationFileMax) : room;
}

} // namespace qv70::unitsim
