// FormatMedia: starts the card format and follows it through the status word
// with a progress window whose Cancel button stays disabled (the unit cannot
// be stopped half way).
#include "cqvusb.h"

#include "byte_order.h"
#include "device_ref.h"
#include "device_texts.h"
#include "format_status.h"
#include "ui_port.h"

namespace qv70 {

namespace {

constexpr std::uint32_t kPollMs = 200;

} // namespace

bool CQVUsb::FormatMedia(bool* cancelled) {
    if (cancelled)
        *cancelled = false;
    UiPort& ui = *Context().ui;
    DeviceRef device;
    BYTE id[6] = {};
    if (!device->Open(Context().deviceIndex) || !device->GetMediaId(id))
        return false;
    const std::uint32_t blocks = GetLe16(id + 4);
    if (device->StartFormat() != ERROR_CONTINUE) {
        device->Close();
        return false;
    }

    auto window = ui.OpenProgress();
    window->SetStatusText(std::string(device_text::kFormattingStatus));
    window->SetRange(0, 100);
    window->EnableCancel(false);
    Clock& clock = ui.GetClock();
    clock.SleepMs(kPollMs);

    bool done = false;
    WORD lastStatus = kQv70StatusFailed;
    std::uint64_t lastChangeMs = clock.NowMs();
    for (;;) {
        const WORD status = device->GetStatus();
        if (status != lastStatus)
            lastChangeMs = clock.NowMs();
        lastStatus = status;
        const FormatStep step = ClassifyFormatStatus(status, blocks);
        if (step == FormatStep::Done) {
            done = true;
            break;
        }
        if (step == FormatStep::Failed)
            break;
        if (step == FormatStep::Progress && blocks != 0)
            window->SetPos(FormatPercent(status, blocks));
        if (window->PumpAndCheckCancelled()) {
            if (cancelled)
                *cancelled = true;
            break;
        }
        if (clock.ElapsedSinceMs(lastChangeMs) >= kStallLimitMs)
            break;
        clock.SleepMs(kPollMs);
    }
    window->SetPos(0);
    window.reset();
    device->Close();
    if (done)
        Context().unitInfoFileRewritable = true; // a blank card holds no file to keep
    return done;
}

} // namespace qv70
