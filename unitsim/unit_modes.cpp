// Play and record (vendor request 0xE0): what the unit does on its own
// between requests, in its clock's time.
#include "sim_unit.h"

#include "byte_order.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qv70::unitsim {
namespace {

// Mono 16-bit at 44.1 kHz is 44100 samples of 2 bytes; both the play length and the recorded size
// come from it, so one second is 88200 data bytes.
constexpr uint32_t kBytesPerSecond = 88200; // 44.1 kHz, 16-bit mono
constexpr uint32_t kWaveHeaderBytes = 44;

// The canonical 44-byte header of a mono 16-bit 44.1 kHz wave file.
void WaveHeader(uint8_t* h, uint32_t dataBytes) {
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts everything after this field, which is 36 header bytes plus the data;
    // 88200 data bytes give 88236.
    PutLe32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    // The fmt chunk is 16 bytes: format 1 (PCM), one channel, 44100 Hz, the byte rate, block align
    // 2 for one 16-bit sample, and 16 bits per sample.
    PutLe32(h + 16, 16);
    PutLe16(h + 20, 1);
    PutLe16(h + 22, 1);
    PutLe32(h + 24, 44100);
    PutLe32(h + 28, kBytesPerSecond);
    PutLe16(h + 32, 2);
    PutLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, dataBytes);
}

} // namespace

UsbHandshake SimUnit::OnSetMode(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    uint16_t word = status::kModeRefused;
    // Any other wValue falls to default and is answered with kModeRefused, the value word starts
    // with.
    switch (s.wValue) {
    case kModeStop:
        if (m_panel.activity == UnitActivity::Recording) {
            // A stop during recording writes the file first; m_stoppingPolls makes the next
            // operating status read answer kStopping once.
            FinishRecording();
            m_stoppingPolls = 1; // closing the recording takes a moment
        }
        // Stop is answered kOk even when nothing was running.
        m_panel.activity = UnitActivity::Idle;
        m_panel.playing.clear();
        word = status::kOk;
        break;
    case kModePlay:
        word = StartPlay();
        break;
    case kModeRecord:
        word = StartRecord();
        break;
    default:
        break;
    }
    ReplyWord(data, s.wLength, word, n);
    return UsbHandshake::Ack;
}

void SimUnit::UpdateActivity() {
    // Playback ends only when this is called and the clock has passed the length StartPlay
    // computed; nothing else ends it.
    if (m_panel.activity == UnitActivity::Playing && m_nowMs() - m_activityStartMs >= m_playLengthMs) {
        m_panel.activity = UnitActivity::Idle;
        m_panel.playing.clear();
    }
}

uint16_t SimUnit::StartPlay() {
    // Only recording blocks play; a play while already playing starts over with the current name.
    if (m_panel.activity == UnitActivity::Recording)
        return status::kModeBusy;
    const CardAccess access = AcquireCard(true);
    if (access == CardAccess::Busy)
        return status::kModeBusy;
    int slot = -1;
    // slot is assigned only once the card is Ready and a short name is set, because the || chain
    // stops at the first failing test.
    if (access != CardAccess::Ready || !m_shortName || (slot = m_volume->FindSlot(*m_shortName)) < 0)
        return status::kModeRefused;
    const uint32_t size = GetLe32(m_volume->Slot(slot)->fileSize);
    m_panel.activity = UnitActivity::Playing;
    m_panel.playing = m_name;
    m_activityStartMs = m_nowMs();
    // Computed in 64 bits so large files do not overflow; 882000 bytes give 10000 ms.
    m_playLengthMs = uint64_t(size) * 1000 / kBytesPerSecond;
    return status::kOk;
}

uint16_t SimUnit::StartRecord() {
    if (Active())
        return status::kModeBusy;
    const CardAccess access = AcquireCard(true);
    if (access == CardAccess::Busy)
        return status::kModeBusy;
    if (access != CardAccess::Ready)
        return status::kModeRefused;
    if (m_card->WriteProtected())
        return status::kModeProtected;
    // The slot asked about last takes the recording (replacing its file),
    // else the lowest free audio slot.
    int slot = m_lastQueriedSlot >= 0 && m_lastQueriedSlot < kInformationSlot ? m_lastQueriedSlot : -1;
    for (int k = 0; slot < 0 && k < kInformationSlot; ++k)
        if (!m_volume->Slot(k))
            slot = k;
    if (slot < 0)
        return status::kModeNoSlot;
    m_panel.activity = UnitActivity::Recording;
    m_activityStartMs = m_nowMs();
    m_recordSlot = slot;
    return status::kOk;
}

// The recording becomes "RECk.WAV" (k = slot + 1, or a free variant), a
// canonical wave file of silence as long as the recording ran, cut to the
// room on the card.
void SimUnit::FinishRecording() {
    // With no ready card, or a protected one, the recording is dropped without a file.
    if (AcquireCard(true) != CardAccess::Ready || m_card->WriteProtected())
        return;
    if (m_volume->Slot(m_recordSlot))
        m_volume->DeleteSlot(m_recordSlot);
    std::optional<ShortName> name;
    // The slot's old file was deleted above, so its own name is free again; otherwise REC<k>_1.WAV
    // and on are tried until FindSlot finds no slot with the name.
    for (int variant = 0; variant < 100; ++variant) {
        char text[40];
        if (variant)
            std::snprintf(text, sizeof(text), "REC%d_%d.WAV", m_recordSlot + 1, variant);
        else
            std::snprintf(text, sizeof(text), "REC%d.WAV", m_recordSlot + 1);
        name = ParseShortName(text);
        if (m_volume->FindSlot(*name) < 0)
            break;
    }
    const uint64_t elapsed = m_nowMs() - m_activityStartMs;
    const uint32_t room = FreeBytes();
    if (room < kWaveHeaderBytes)
        return;
    uint64_t dataBytes = elapsed * kBytesPerSecond / 1000;
    // Both bounds are rounded down to even for whole samples; 2500 ms gives 220500 bytes, and with
    // 100044 bytes of room the cap is 100000.
    dataBytes = std::min<uint64_t>(dataBytes & ~uint64_t(1), (room - kWaveHeaderBytes) & ~1u);
    FileWriter writer(*m_volume, m_recordSlot, *name, room);
    uint8_t header[kWaveHeaderBytes];
    WaveHeader(header, uint32_t(dataBytes));
    size_t taken = 0;
    if (writer.Append(header, sizeof(header), &taken) != FileWriter::Result::Ok)
        return;
    // Zeros go out in chunks of at most kBlockDataBytes; a refused Append returns without calling
    // Finish.
    const std::vector<uint8_t> silence(kBlockDataBytes, 0);
    for (uint64_t left = dataBytes; left > 0;) {
        const size_t chunk = size_t(std::min<uint64_t>(left, silence.size()));
        if (writer.Append(silence.data(), chunk, &taken) != FileWriter::Result::Ok)
            return;
        left -= chunk;
    }
    writer.Finish();
}

} // namespace qv70::unitsim
