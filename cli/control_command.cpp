// qv70 format, qv70 play --slot N, qv70 stop: unit control.
#include "device_texts.h"
#include "document_texts.h"
#include "unit_session.h"

namespace qv70::cli {

namespace {

constexpr WORD kModeStop = 0;

// A No answer ends the run through Fail with no message; --yes is among the flags format reads.
void RunFormat() {
    UnitSession session;
    session.Connect();
    if (!AskYesNo(session.Ui(), "Format Sonorelay?"))
        Fail();
    bool cancelled = false;
    if (!CQVUsb::FormatMedia(&cancelled)) {
        // On a failed format the unit is put back in stop mode before the failure is reported.
        CQVUsb::SetUnitMode(kModeStop);
        Fail(std::string(device_text::kFormatFailed));
    }
    // A freshly formatted card gets the blank information file; without it
    // the format has not succeeded.
    const bool informationWritten = CQVUsb::WriteUnitInformationFile(true);
    // Free space is refreshed even when writing the information file failed, before that failure
    // is reported.
    CQVUsb::RefreshUnitFreeSpace();
    if (!informationWritten)
        Fail(std::string(device_text::kFormatFailed));
}

void RunPlay() {
    const unsigned slot = SharedFlags().slot;
    // --slot accepts up to the information-file slot, but play takes only sound slots, so --slot 4
    // is a usage error here.
    if (slot >= kSlotCount)
        UsageError("--slot: play takes a sound slot, 0 to 3");
    UnitSession session;
    session.Connect();
    // An empty slot fails before PlaySlot is asked.
    if (IsEmptySlotName(session.Context().unitPanel.rows[slot].fileName))
        Fail(std::string(doc_text::kFileDoesNotExist));
    if (!CQVUsb::PlaySlot(int(slot)))
        Fail(std::string(device_text::kPlayRefused));
}

void RunStop() {
    UnitSession session;
    // Stop only needs a unit, without the full Connect that format and play do.
    session.RequireUnit();
    CQVUsb::SetUnitMode(kModeStop);
}

} // namespace

void SetupControlCommands(CLI::App& app) {
    CLI::App* format = app.add_subcommand("format", "Format the unit's card (asks first)");
    BindCommand(*format, kFlagUnit | kFlagYes, RunFormat);

    CLI::App* play = app.add_subcommand("play", "Play a slot's file on the unit (slots 0-3)");
    // --slot is both read and required, so "qv70 play" alone is a usage error.
    BindCommand(*play, kFlagUnit | kFlagSlot, RunPlay, kFlagSlot);

    CLI::App* stop = app.add_subcommand("stop", "Stop playing or recording");
    BindCommand(*stop, kFlagUnit, RunStop);
}

} // namespace qv70::cli
