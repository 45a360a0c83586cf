/*
 * Formats the bound unit's card for the bench and watches it to the end. The card's block count,
 * read from the media identity, turns each polled status into a percentage for the caller's bar.
 * Polling stops on a done status, on a failed one, on a cancel, or when the status has not changed
 * for the stall limit. A finished format marks the unit's information file as rewritable.
 */
#include "bench_format.h"

#include "byte_order.h"
#include "cqvusb.h"
#include "device_ref.h"
#include "format_status.h"
#include "ui_port.h"

namespace qv70 {

namespace {
// Each status read waits this long first, so both the cancel check and the stall check run about
// four times a second.
constexpr std::uint32_t kPollMs = 250;
} // namespace

PhaseResult FormatBenchCard(const std::function<void(int percent)>& setBar,
                            const std::function<bool()>& cancelled) {
    UnitContext& context = CQVUsb::Context();
    Clock& clock = context.ui->GetClock();
    DeviceRef device;
    BYTE id[6] = {};
    if (!device->Open(context.deviceIndex) || !device->GetMediaId(id) ||
        device->StartFormat() != ERROR_CONTINUE)
        return PhaseResult::Ng;
    // The block count is the little-endian 16-bit value in bytes 4 and 5 of the six-byte identity.
    const std::uint32_t blocks = GetLe16(id + 4);
    setBar(0);
    // Starting from the failed status and the current time makes the stall timer run from the
    // format's start.
    WORD last = kQv70StatusFailed;
    std::uint64_t lastChangeMs = clock.NowMs();
    for (;;) {
        if (cancelled())
            return PhaseResult::None;
        clock.SleepMs(kPollMs);
        const WORD status = device->GetStatus();
        // Only a changed status restarts the stall timer, so a unit whose status stays the same
        // for kStallLimitMs ends as Ng even when the steps look fine.
        if (status != last)
            lastChangeMs = clock.NowMs();
        last = status;
        const FormatStep step = ClassifyFormatStatus(status, blocks);
        if (step == FormatStep::Done)
            break;
        if (step == FormatStep::Failed || clock.ElapsedSinceMs(lastChangeMs) >= kStallLimitMs)
            return PhaseResult::Ng;
        // A card that reports zero blocks gets no bar updates until the final 100.
        if (step == FormatStep::Progress && blocks != 0)
            setBar(FormatPercent(status, blocks));
    }
    context.unitInfoFileRewritable = true; // a blank card holds no file to keep
    setBar(100);
    return PhaseResult::Ok;
}

} // namespace qv70
